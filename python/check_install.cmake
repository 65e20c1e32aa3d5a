# Installs the build in BUILD_DIR below a fresh prefix in STAGE, then imports
# the package from the folder the interpreter PYTHON names for that prefix,
# and measures with it there.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}/prefix
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/install_dir.py ${STAGE}/prefix
                OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(folder ${STAGE}/prefix/${folder})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${folder} PYTHONDONTWRITEBYTECODE=1
          ${PYTHON} -c "
import numpy, objmeasure, objmeasure.dask
assert objmeasure.__file__.startswith('${folder}/objmeasure/'), objmeasure.__file__
assert objmeasure._objmeasure.__file__.startswith('${folder}/objmeasure/')
assert objmeasure.area(numpy.zeros((3, 4), numpy.uint8)) == 12
print('imported from', objmeasure.__file__)"
  WORKING_DIRECTORY ${STAGE}
  COMMAND_ERROR_IS_FATAL ANY)
