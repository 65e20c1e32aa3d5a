# Installs the build in BUILD_DIR below a fresh prefix in a temporary folder,
# then imports the package from the folder the interpreter PYTHON names for
# that prefix, and measures with it there.
if(DEFINED ENV{TMPDIR})
  set(temporary $ENV{TMPDIR})
else()
  set(temporary /tmp)
endif()
string(RANDOM LENGTH 12 name)
set(stage ${temporary}/objmeasure-python-${name})
set(prefix ${stage}/prefix)

function(fail what)
  file(REMOVE_RECURSE ${stage})
  message(FATAL_ERROR "${what}")
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  fail("cmake --install failed")
endif()
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/install_dir.py ${prefix}
                OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  fail("install_dir.py failed")
endif()
set(folder ${prefix}/${folder})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${folder} PYTHONDONTWRITEBYTECODE=1
          ${PYTHON} -c "
import numpy, objmeasure, objmeasure.dask
assert objmeasure.__file__.startswith('${folder}/objmeasure/'), objmeasure.__file__
assert objmeasure._objmeasure.__file__.startswith('${folder}/objmeasure/')
assert objmeasure.area(numpy.zeros((3, 4), numpy.uint8)) == 12
print('imported from', objmeasure.__file__)"
  WORKING_DIRECTORY ${stage}
  RESULT_VARIABLE failed)
file(REMOVE_RECURSE ${stage})
if(failed)
  message(FATAL_ERROR "the installed package does not import")
endif()
