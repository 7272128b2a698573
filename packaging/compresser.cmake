# cmake -DENTREE=fichier -DSORTIE=fichier.gz -P compresser.cmake
# gzip -9n : compression maximale, ni nom ni date dans l'en-tête, donc le même fichier
# compressé d'une construction à l'autre.
execute_process(COMMAND gzip -9n -c "${ENTREE}" OUTPUT_FILE "${SORTIE}"
  COMMAND_ERROR_IS_FATAL ANY)
