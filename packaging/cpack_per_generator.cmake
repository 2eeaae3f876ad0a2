# Read by cpack for each generator: an archive (.tar.gz, or .zip for Windows)
# holds the portable folder (the component "portable" alone), every other
# package the default install, the system layout.
if(CPACK_GENERATOR STREQUAL "TGZ" OR CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  # One folder, zentor-VERSION, in the archive.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}")
  set(CPACK_COMPONENTS_ALL portable)
  set(CPACK_ARCHIVE_PORTABLE_FILE_NAME
      "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}-portable")
endif()
