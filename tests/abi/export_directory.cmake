# Reads the export directory and the imports of zandrel.dll with objdump -p:
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<zandrel.dll> -P export_directory.cmake
# The library must be named "zandrel.dll", export exactly ordinals 1 GetTracer under the platform
# compiler's decoration (?GetTracer@@YAPAUITracer@oxq@@XZ, not GCC's),
# 2 oxqCanUnloadModule and 3 oxqGetObjectFactory, and import only system DLLs.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p failed: ${rc}")
endif()

set(failures "")

if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ zandrel\\.dll\n")
  list(APPEND failures "the export directory does not name the library zandrel.dll")
endif()
if(NOT dump MATCHES "Ordinal Base 1\n")
  list(APPEND failures "the ordinal base is not 1")
endif()

# "[Ordinal/Name Pointer] Table": one "[index] name" line per named export, index = ordinal - base.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" names "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${names}")
set(expected "[1] ?GetTracer@@YAPAUITracer@oxq@@XZ;[2] oxqCanUnloadModule;[3] oxqGetObjectFactory")
set(found "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "\\[ *([0-9]+)\\] (.+)" "\\1;\\2" parts "${entry}")
  list(GET parts 0 index)
  list(GET parts 1 name)
  math(EXPR ordinal "${index} + 1")
  list(APPEND found "[${ordinal}] ${name}")
endforeach()
if(NOT found STREQUAL expected)
  string(REPLACE ";" ", " found_text "${found}")
  string(REPLACE ";" ", " expected_text "${expected}")
  list(APPEND failures "named exports are '${found_text}', expected '${expected_text}'")
endif()

# Every address of the export address table is one of the three: nothing is exported by ordinal only.
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" slots "${dump}")
list(LENGTH slots slot_count)
if(NOT slot_count EQUAL 3)
  list(APPEND failures "the export address table has ${slot_count} entries, expected 3")
endif()

# Only the system's DLLs: the runtime libraries are linked in.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|msvcrt|user32|advapi32|ntdll)\\.dll$")
    list(APPEND failures "imports ${dll}, which is not a system DLL")
  endif()
endforeach()
if(NOT imports)
  list(APPEND failures "no import table found")
endif()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "zandrel.dll:\n  ${text}")
endif()
string(REPLACE ";" ", " found_text "${found}")
string(REPLACE ";" ", " imports_text "${imports}")
message(STATUS "zandrel.dll exports ${found_text}; imports: ${imports_text}")
