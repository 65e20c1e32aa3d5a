# Fails, naming what it holds, when FOLDER is not empty, and empties it, so
# that the next run starts from an empty folder.
file(GLOB left LIST_DIRECTORIES true RELATIVE ${FOLDER} ${FOLDER}/* ${FOLDER}/.*)
if(left)
  foreach(name IN LISTS left)
    file(REMOVE_RECURSE ${FOLDER}/${name})
  endforeach()
  list(JOIN left ", " names)
  message(FATAL_ERROR "The tests left in ${FOLDER}: ${names}")
endif()
