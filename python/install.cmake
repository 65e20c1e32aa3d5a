# The Python module's install rules, taken in by the top CMakeLists.txt after
# the rest of the package's (see python/CMakeLists.txt).
#
# The package goes into the interpreter's own folder for packages below the
# prefix, as the interpreter names it (on Debian lib/python3/dist-packages
# under /usr and lib/python3.X/dist-packages under /usr/local, both on its
# sys.path; elsewhere its platlib below the prefix). The folder is asked for
# when installing, for the prefix of that install, so that
# `cmake --install --prefix` and CPack's packages (under /usr) get theirs.
# OBJMEASURE_PYTHON_INSTALL_DIR, when given, is taken as it is: below the
# prefix when relative.

set(python_package_dir ${OBJMEASURE_PYTHON_INSTALL_DIR})
if(NOT python_package_dir)
  install(CODE "
    execute_process(
      COMMAND \"${Python3_EXECUTABLE}\" \"${CMAKE_CURRENT_LIST_DIR}/install_dir.py\"
              \"\${CMAKE_INSTALL_PREFIX}\"
      OUTPUT_VARIABLE OBJMEASURE_PYTHON_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)" COMPONENT python)
  set(python_package_dir "\${OBJMEASURE_PYTHON_DIR}")  # read when installing
endif()

install(TARGETS objmeasure_python LIBRARY DESTINATION ${python_package_dir}/objmeasure
        COMPONENT python)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/objmeasure/ DESTINATION ${python_package_dir}/objmeasure
        COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN __pycache__ EXCLUDE)
