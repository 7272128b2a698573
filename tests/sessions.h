// Une session du vrai programme menée pas à pas, pour les tests où plusieurs tournent à la
// fois : entrée par un tube, sorties dans des fichiers, attentes d'un texte ou de la fin,
// et le flux d'erreur lu sans les annonces d'attente du verrou, qui peuvent venir partout.
#pragma once

#include <gtest/gtest.h>

#include "commun.h"
#include "tampon.h"
#include "textes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

using Horloge = std::chrono::steady_clock;

// Large : sous les sanitizers et avec ctest -j, lancer des dizaines de sessions prend du
// temps ; une session bloquée, elle, ne finirait jamais.
inline constexpr auto ATTENTE = std::chrono::seconds(15);

inline std::size_t occurrences(const std::string &texte, const std::string &motif) {
    std::size_t n = 0;
    for (std::size_t p = texte.find(motif); p != std::string::npos;
         p = texte.find(motif, p + motif.size())) {
        ++n;
    }
    return n;
}

// L'annonce d'une sauvegarde qui attend le verrou depuis une seconde.
inline const std::string LIGNE_ATTENTE =
    std::string(textes::EN_ATTENTE_DU_VERROU) + "donnee/.verrou.\n";

// Le flux d'erreur sans les annonces d'attente, chacune une ligne entière.
inline std::string horsAttentes(std::string erreurs) {
    for (std::size_t p = erreurs.find(LIGNE_ATTENTE); p != std::string::npos;
         p = erreurs.find(LIGNE_ATTENTE, p)) {
        if (p == 0 || erreurs[p - 1] == '\n') {
            erreurs.erase(p, LIGNE_ATTENTE.size());
        } else {
            p += LIGNE_ATTENTE.size();
        }
    }
    return erreurs;
}

// La fin d'une session qui se termine normalement.
inline std::string auRevoir() { return ligne(textes::AU_REVOIR); }

class Session {
  public:
    Session(fs::path dossier, fs::path sorties, std::string nom)
        : dossier_(std::move(dossier)), sortie_(sorties / (nom + ".sortie")),
          erreurs_(sorties / (nom + ".erreurs")) {}
    ~Session() {
        if (entree_ >= 0) {
            close(entree_);
        }
        if (pid_ > 0 && !finie_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &statut_, 0);
        }
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Lance le programme (précédé de prefixe, par exemple setpriv) et lui tape debut. Avec
    // sortieCommune, ses deux sorties vont à ce descripteur (un tube, comme un terminal) au
    // lieu des fichiers.
    // programme : le programme lancé ; sous un autre compte, une copie que ce compte peut
    // atteindre (copie_du_programme), le dossier de construction pouvant lui être fermé.
    bool lancer(const std::string &debut, const std::vector<std::string> &prefixe = {},
                int sortieCommune = -1, const fs::path &programme = MAGASIN_BIN) {
        std::vector<std::string> args = prefixe;
        args.emplace_back(programme.string());
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int tube[2];
        if (pipe2(tube, O_CLOEXEC) != 0) {
            return false;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            close(tube[0]);
            close(tube[1]);
            return false;
        }
        if (pid == 0) {
            preparer_enfant();
            const int out =
                sortieCommune >= 0
                    ? sortieCommune
                    : open(sortie_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int err =
                sortieCommune >= 0
                    ? sortieCommune
                    : open(erreurs_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || err < 0 || dup2(tube[0], 0) < 0 || dup2(out, 1) < 0 ||
                dup2(err, 2) < 0 || chdir(dossier_.c_str()) != 0) {
                _exit(127);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        setpgid(pid, pid);
        close(tube[0]);
        pid_ = pid;
        entree_ = tube[1];
        return ecrire(debut);
    }

    bool ecrire(const std::string &texte) {
        return toutEcrire(entree_, texte.data(), texte.size()) == 0;
    }

    // Attend que la sortie montre fois ce texte : la session attend alors la réponse
    // suivante (la sortie est vidée avant chaque lecture qui attend).
    bool attendreTexte(const std::string &texte, std::size_t fois = 1,
                       Horloge::time_point limite = Horloge::now() + ATTENTE) {
        while (Horloge::now() < limite) {
            if (occurrences(sortie(), texte) >= fois) {
                return true;
            }
            if (terminee()) {
                return occurrences(sortie(), texte) >= fois;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // La fin de l'entrée, comme au bout d'un fichier.
    void fermerEntree() {
        if (entree_ >= 0) {
            close(entree_);
        }
        entree_ = -1;
    }

    bool terminee() {
        if (!finie_ && waitpid(pid_, &statut_, WNOHANG) == pid_) {
            finie_ = true;
        }
        return finie_;
    }

    // Vrai quand la session s'est terminée avant la limite.
    bool attendreFin(Horloge::time_point limite = Horloge::now() + ATTENTE) {
        while (!terminee() && Horloge::now() < limite) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return finie_;
    }

    // Terminée normalement, statut 0, sans rien sur le flux d'erreur que l'annonce d'une
    // attente du verrou (attentes() les compte) : parmi plusieurs sessions, une sauvegarde
    // peut attendre plus d'une seconde sur une machine chargée.
    ::testing::AssertionResult finieProprement(Horloge::time_point limite = Horloge::now() +
                                                                            ATTENTE) {
        if (!attendreFin(limite)) {
            return ::testing::AssertionFailure() << "toujours en cours\n" << sortie();
        }
        if (!WIFEXITED(statut_) || WEXITSTATUS(statut_) != 0) {
            return ::testing::AssertionFailure() << "statut " << statut_texte(statut_) << "\n"
                                                 << erreurs();
        }
        if (const std::string reste = horsAttentes(erreurs()); !reste.empty()) {
            return ::testing::AssertionFailure() << "flux d'erreur : " << erreurs();
        }
        if (sortie().size() < auRevoir().size() ||
            sortie().substr(sortie().size() - auRevoir().size()) != auRevoir()) {
            return ::testing::AssertionFailure() << "fin de sortie : " << sortie();
        }
        return ::testing::AssertionSuccess();
    }

    // Finie avec ce code de sortie, quoi qu'elle ait écrit.
    ::testing::AssertionResult finieAvec(int code) {
        if (!attendreFin()) {
            return ::testing::AssertionFailure() << "toujours en cours\n" << visible(sortie());
        }
        if (!WIFEXITED(statut_) || WEXITSTATUS(statut_) != code) {
            return ::testing::AssertionFailure() << "statut " << statut_texte(statut_) << "\n"
                                                 << visible(erreurs());
        }
        return ::testing::AssertionSuccess();
    }

    pid_t pid() const { return pid_; }
    int statut() const { return statut_; }
    // Les annonces d'attente du verrou sur son flux d'erreur.
    std::size_t attentes() const { return occurrences(erreurs(), LIGNE_ATTENTE); }
    std::string sortie() const { return lire_fichier(sortie_).value_or(""); }
    std::string erreurs() const { return lire_fichier(erreurs_).value_or(""); }

  private:
    fs::path dossier_;
    fs::path sortie_;
    fs::path erreurs_;
    pid_t pid_ = -1;
    int entree_ = -1;
    bool finie_ = false;
    int statut_ = 0;
};
