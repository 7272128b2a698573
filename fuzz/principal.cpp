// Le point d'entrée du programme, renommé pour être appelé à chaque essai.
#define main magasin_principal
#include "main.cpp"
