# Lu par cpack au moment de faire le paquet. Les dates des fichiers du paquet sont celles de
# SOURCE_DATE_EPOCH : donnée par l'appelant, sinon la date du dernier commit, sinon celle de
# la dernière entrée du journal du paquet. Deux paquets du même commit sont alors identiques.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_MAGASIN_SOURCE}" log -1 --format=%ct
    OUTPUT_VARIABLE date_source OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE statut ERROR_QUIET)
  if(NOT statut EQUAL 0 OR NOT date_source MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_MAGASIN_SOURCE}/packaging/changelog.Debian.in" ligne
      REGEX "^ -- ")
    # Le nom et l'adresse, puis deux espaces, puis la date.
    string(REGEX REPLACE "^ -- .*  " "" date_entree "${ligne}")
    execute_process(COMMAND date -d "${date_entree}" +%s
      OUTPUT_VARIABLE date_source OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${date_source}")
endif()
