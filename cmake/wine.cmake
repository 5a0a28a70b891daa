# Running the Windows programs of a cross build under wine: ctest and
# gtest_discover_tests start every test program through the emulator, a
# script that gives them a wine prefix of their own inside the build folder
# (made once, under a lock), no debug output, and the folders of the Qt and
# MinGW runtime DLLs on wine's PATH.
find_program(ZK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(ZK_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZK_WINE OR NOT ZK_WINESERVER)
  message(STATUS "wine not found: the Windows test programs are built, not run")
  return()
endif()

set(ZK_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix CACHE PATH "The tests' wine prefix")

# The DLLs the programs load: the MinGW runtime (libstdc++, libgcc,
# winpthread) and every prefix's bin folder.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _zk_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE _zk_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_zk_dll_dirs)
foreach(dll ${_zk_libstdcxx} ${_zk_winpthread})
  if(IS_ABSOLUTE ${dll})
    get_filename_component(dir ${dll} DIRECTORY)
    list(APPEND _zk_dll_dirs ${dir})
  endif()
endforeach()
foreach(prefix ${CMAKE_PREFIX_PATH})
  list(APPEND _zk_dll_dirs ${prefix}/bin)
endforeach()
list(REMOVE_DUPLICATES _zk_dll_dirs)
set(ZK_WINE_DLL_DIRS ${_zk_dll_dirs} CACHE INTERNAL "")
# wine takes Windows paths: the root of the Unix file system is drive Z:.
set(_zk_winepath)
foreach(dir ${_zk_dll_dirs})
  string(REPLACE "/" "\\" dir "Z:${dir}")
  list(APPEND _zk_winepath "${dir}")
endforeach()
list(JOIN _zk_winepath ";" ZK_WINEPATH)

set(ZK_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run.sh)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${ZK_WINE_RUN}
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZK_WINE_RUN})
endif()
