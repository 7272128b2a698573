// Point d'entrée : tout le programme est dans la bibliothèque.
#include "principal.h"

int main() { return magasin(); }
