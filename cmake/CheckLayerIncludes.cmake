# Compiles, with one layer's include path, an include of one of its own headers, which must
# compile, and an include of a header of a layer above it, which must fail because the header
# is not found there.
#   cmake -DCOMPILER=... -DINCLUDES=dir|dir|... -DOWN=folder/File.h -DABOVE=folder/File.h
#         -DWORK=scratch-folder -P CheckLayerIncludes.cmake
string(REPLACE "|" ";" include_dirs "${INCLUDES}")
set(flags -std=c++20 -fsyntax-only)
foreach(dir ${include_dirs})
    list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY "${WORK}")

file(WRITE "${WORK}/own.cpp" "#include \"${OWN}\"\n")
execute_process(COMMAND "${COMPILER}" ${flags} own.cpp WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the layer's own header ${OWN} does not compile:\n${errors}")
endif()

file(WRITE "${WORK}/above.cpp" "#include \"${ABOVE}\"\n")
execute_process(COMMAND "${COMPILER}" ${flags} above.cpp WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(status EQUAL 0)
    message(FATAL_ERROR "${ABOVE}, a header of a layer above, compiles in this layer")
endif()
if(NOT errors MATCHES "No such file")
    message(FATAL_ERROR "${ABOVE} failed for another reason than not being found:\n${errors}")
endif()
