# Read by cpack for each generator. Each Debian package's description starts
# with a synopsis of its own; CPackDeb would put the project's summary above
# it.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
