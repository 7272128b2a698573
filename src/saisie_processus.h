// Le processus : descripteurs standard et signaux au démarrage, écho du terminal pendant la
// saisie d'un mot de passe, image mémoire interdite.
#pragma once

/// À appeler au démarrage : rouvre sur /dev/null un descripteur standard fermé, pour
/// qu'aucun fichier de données ne le prenne, et ignore SIGXFSZ (un fichier trop grand
/// fait échouer l'écriture au lieu de tuer le programme en pleine sauvegarde).
void preparerProcessus();
/// Interdit tout fichier core à partir de maintenant : il pourrait contenir le mot de passe.
void interdireImageMemoire();

/// Sur un terminal : coupe l'écho de l'entrée standard jusqu'à retablirEcho(), même si un
/// signal arrête le programme entre les deux ; faux quand l'entrée n'est pas un terminal.
bool couperEcho();
/// Rétablit l'écho coupé par couperEcho().
void retablirEcho();
