// Point d'entrée : tout le programme est dans la bibliothèque.
#include "principal.h"

int main(int argc, char **argv) { return magasin(argc, argv); }
