# Windows: one folder that runs as it is, and a ZIP of it.
#
# The programs sit at the top of the folder with what they load: the Qt
# DLLs, Qt's Windows platform plugin in platforms/ and its Windows style in
# styles/, and the compiler's runtime (MinGW's libstdc++, libgcc and
# winpthread, or MSVC's runtime). `cmake --install <build> --prefix <folder>
# --strip` makes the folder; `cpack` in the build folder makes the ZIP,
# stripped, as zk19-updater[-demo]-<version>-win64.zip.
# As the Debian packages: the real program only from a build with a
# firmware image, the demo otherwise.
if(TARGET zk19-updater)
  set(zk_component updater)
else()
  set(zk_component demo)
endif()
set(CPACK_COMPONENTS_ALL ${zk_component})

set(zk_dlls)
foreach(qt Qt6::Core Qt6::Gui Qt6::Widgets)
  list(APPEND zk_dlls $<TARGET_FILE:${qt}>)
endforeach()
install(FILES ${zk_dlls} DESTINATION . COMPONENT ${zk_component})
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
        DESTINATION platforms COMPONENT ${zk_component})
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>
        DESTINATION styles COMPONENT ${zk_component})

set(zk_runtime_dlls)
if(MINGW)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}")
      message(FATAL_ERROR "The compiler does not know where ${dll} is")
    endif()
    list(APPEND zk_runtime_dlls ${path})
  endforeach()
  install(FILES ${zk_runtime_dlls} DESTINATION . COMPONENT ${zk_component})
elseif(MSVC)
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT ${zk_component})
  include(InstallRequiredSystemLibraries)
endif()

# install --strip (and cpack) strip the programs; the DLLs copied beside
# them are stripped the same way.
if(CMAKE_STRIP AND MINGW)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB_RECURSE zk_installed_dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
      foreach(dll \${zk_installed_dlls})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dll}\")
      endforeach()
    endif()" COMPONENT ${zk_component})
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
if(zk_component STREQUAL "demo")
  set(CPACK_PACKAGE_FILE_NAME zk19-updater-demo-${PROJECT_VERSION}-win64)
else()
  set(CPACK_PACKAGE_FILE_NAME zk19-updater-${PROJECT_VERSION}-win64)
endif()
# One archive of the one component, its folder named as the archive.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
string(TOUPPER ${zk_component} zk_component_upper)
set(CPACK_ARCHIVE_${zk_component_upper}_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
