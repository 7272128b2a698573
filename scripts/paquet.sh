#!/usr/bin/env bash
# Construit les paquets Debian, source et binaires, par dpkg-buildpackage -us -uc dans un
# export propre du dépôt : les fichiers suivis par git, modifications en cours comprises,
# sans rien de ce que git ignore (build/, constructions à la main). Les résultats vont dans
# build/paquet/, où ils remplacent ceux de la fois précédente :
#   magasin_VERSION_ARCH.deb         le paquet
#   magasin-dbgsym_VERSION_ARCH.deb  ses symboles de débogage
#   magasin_VERSION.dsc              le paquet source et son archive magasin_VERSION.tar.xz
#   magasin_VERSION_ARCH.buildinfo   l'environnement de la construction
#   magasin_VERSION_ARCH.changes     la liste de tout cela, que lintian et autopkgtest lisent
# VERSION est celle de debian/changelog, ARCH celle de dpkg --print-architecture.
# Usage : scripts/paquet.sh   (DEB_BUILD_OPTIONS=nocheck scripts/paquet.sh : sans les tests ni
# GoogleTest)
# L'export est fait dans un dossier neuf sous TMPDIR (/tmp par défaut), retiré à la fin.
# Statut : 0 paquets construits ; 1 la construction a échoué ; 2 outil absent, mauvais usage.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ "$#" -ne 0 ]; then
    echo "usage : scripts/paquet.sh" >&2
    exit 2
fi
for outil in git:git dpkg-buildpackage:dpkg-dev dpkg-parsechangelog:dpkg-dev dh:debhelper; do
    command -v "${outil%%:*}" >/dev/null 2>&1 ||
        { echo "paquet: ${outil%%:*} introuvable (paquet Debian ${outil#*:})" >&2; exit 2; }
done
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    { echo "paquet: $PWD n'est pas un dépôt git" >&2; exit 2; }

# Sans les tests (DEB_BUILD_OPTIONS=nocheck), leurs dépendances de construction, marquées
# <!nocheck> dans debian/control (GoogleTest, strace), ne sont pas exigées non plus : c'est le
# profil nocheck qui les retire, et dpkg-buildpackage refuserait sans lui une machine qui ne
# les a pas.
case " ${DEB_BUILD_OPTIONS:-} " in
*" nocheck "*)
    case " ${DEB_BUILD_PROFILES:-} " in
    *" nocheck "*) ;;
    *) export DEB_BUILD_PROFILES="${DEB_BUILD_PROFILES:+$DEB_BUILD_PROFILES }nocheck" ;;
    esac
    ;;
esac

version=$(dpkg-parsechangelog -SVersion)
rm -rf build/paquet

# L'arbre de travail en un commit que rien ne référence : ni ce qui est indexé ni les
# branches ne changent. Sans modification en cours, git n'en fait pas et c'est HEAD.
# L'index est d'abord rafraîchi, comme le fait git status : dans une copie du dépôt, ses
# dates périmées font échouer stash create sans un mot. L'identité ne sert qu'à ce commit
# jetable, pour qu'un dépôt sans user.email puisse aussi construire.
git update-index -q --refresh || true
arbre=$(git -c user.name=paquet -c user.email=paquet@magasin.invalid stash create)
arbre=${arbre:-HEAD}

export_dir=$(mktemp -d "${TMPDIR:-/tmp}/magasin-paquet.XXXXXX")
trap 'rm -rf "$export_dir"' EXIT
# Les tests de la construction jouent des caisses sous un autre compte (setpriv), qui doit
# pouvoir atteindre le programme construit ici ; l'export ne contient que les sources.
chmod 755 "$export_dir"
# Les droits de l'export sont ceux de l'archive, 0755 et 0644, quel que soit le masque du
# compte : tar ne les garde d'office que pour root, et le paquet source les porte.
git -c tar.umask=022 archive --prefix="magasin-$version/" "$arbre" |
    tar -C "$export_dir" --same-permissions -xf -
(cd "$export_dir/magasin-$version" && dpkg-buildpackage -us -uc) || exit 1

# dpkg-buildpackage écrit ses résultats à côté du dossier des sources.
mkdir -p build/paquet
find "$export_dir" -maxdepth 1 -type f -exec mv -t build/paquet {} +
echo "Paquets dans build/paquet :"
ls -1 build/paquet
