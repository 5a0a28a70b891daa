# Windows: one folder that runs as it is, a ZIP of it and an installer.
#
# The programs sit at the top of the folder with what they load: the Qt
# DLLs, Qt's Windows platform plugin in platforms/ and its Windows style in
# styles/, and the compiler's runtime (MinGW's libstdc++, libgcc and
# winpthread, or MSVC's runtime). `cmake --install <build> --prefix <folder>
# --strip` makes the folder; `cpack` in the build folder makes the ZIP,
# stripped, as zk19-updater[-demo]-<version>-win64.zip, and beside it the
# MSI zk19-updater[-demo]-<version>-win64.msi (msi.cmake, from the WiX
# source zk19-updater.wxs, with wixl).
#
# Signing: configured with a PKCS#12 file and a file holding its password
# (ZK_SIGN_PKCS12, ZK_SIGN_PASSWORD_FILE), the installed programs and the
# MSI are signed with osslsigncode (sign.cmake), with an RFC 3161
# timestamp of the authority at ZK_SIGN_TSA_URL where one is given. Neither
# file may lie in the source tree; the cache holds their paths, never the
# password.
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

# The licence and the third-party notices: what each library of the folder
# is, under which licence, and where its source is.
set(zk_licenses ${CMAKE_CURRENT_LIST_DIR}/licenses)
# zk_debian_source(<file> <var>): "Debian's source package <name>, version
# <version>" of the installed package that holds <file>, or empty.
function(zk_debian_source file var)
  set(${var} "" PARENT_SCOPE)
  find_program(ZK_DPKG_QUERY dpkg-query)
  if(NOT ZK_DPKG_QUERY)
    return()
  endif()
  file(REAL_PATH "${file}" path)
  execute_process(COMMAND ${ZK_DPKG_QUERY} -S "${path}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    return()
  endif()
  string(REGEX REPLACE ":.*" "" package "${owner}")
  execute_process(COMMAND ${ZK_DPKG_QUERY} -W "-f=\${source:Package}=\${source:Version} \${Built-Using}"
                          ${package}
                  OUTPUT_VARIABLE source RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR NOT source MATCHES "^([^ ]+=[^ ]+)(.*)$")
    return()
  endif()
  # A package built from another's source (the MinGW GCC from gcc-12's)
  # names it in Built-Using: both are needed to rebuild it.
  set(sources "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "[^ ,]+ \\(= [^)]+\\)" built_using "${CMAKE_MATCH_2}")
  foreach(entry ${built_using})
    string(REGEX REPLACE " \\(= ([^)]+)\\)" "=\\1" entry "${entry}")
    string(APPEND sources " ${entry}")
  endforeach()
  set(noun "package")
  if(built_using)
    set(noun "packages")
  endif()
  string(REPLACE " " ", " listed "${sources}")
  set(${var} "Debian's source ${noun} ${listed}\n(apt-get source ${sources})." PARENT_SCOPE)
endfunction()

set(ZK_QT_VERSION ${Qt6_VERSION})
if(NOT ZK_QT_VERSION VERSION_EQUAL 6.4.2)
  message(WARNING "licenses/Qt-third-party.txt lists the third-party code of qtbase 6.4.2; "
                  "for Qt ${ZK_QT_VERSION} run packaging/windows/qt_notices.py on its sources")
endif()
# scripts/mingw-deps.sh notes the Debian version of the Qt it built.
get_filename_component(zk_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
set(ZK_QT_SOURCE "the Qt Project's qtbase-everywhere-src-${ZK_QT_VERSION}.")
if(EXISTS "${zk_qt_prefix}/.complete")
  file(READ "${zk_qt_prefix}/.complete" built)
  if(built MATCHES "^qt ([^,]+),")
    set(ZK_QT_SOURCE "Debian's source package qt6-base, version ${CMAKE_MATCH_1}\n(apt-get source qt6-base=${CMAKE_MATCH_1}), that is the Qt Project's\nqtbase-everywhere-src-${ZK_QT_VERSION} with Debian's changes.")
  endif()
endif()
string(REGEX REPLACE ".*<(.*)>.*" "\\1" ZK_NOTICE_CONTACT "${ZK_PACKAGE_MAINTAINER}")

set(zk_notice_files ${zk_licenses}/LGPL-3.0.txt ${zk_licenses}/GPL-3.0.txt
                    ${zk_licenses}/Qt-third-party.txt)
if(MINGW)
  list(GET zk_runtime_dlls 0 zk_libstdcxx)
  list(GET zk_runtime_dlls 2 zk_winpthread)
  zk_debian_source("${zk_libstdcxx}" zk_gcc_source)
  zk_debian_source("${zk_winpthread}" zk_mingw_source)
  if(NOT zk_gcc_source)
    set(zk_gcc_source "the GNU Compiler Collection's release of this compiler.")
  endif()
  if(NOT zk_mingw_source)
    set(zk_mingw_source "the mingw-w64 project's release of the compiler's runtime.")
  endif()
  set(ZK_RUNTIME_NOTICE
"The GCC runtime
---------------

libstdc++-6.dll and libgcc_s_seh-1.dll are GCC's runtime libraries for
MinGW-w64, Copyright (C) Free Software Foundation, Inc., under the GNU
General Public License version 3 with the GCC Runtime Library Exception
3.1 (licenses/GPL-3.0.txt, licenses/GCC-runtime-library-exception-3.1.txt).

Source: ${zk_gcc_source}


The MinGW-w64 runtime
---------------------

libwinpthread-1.dll, and the C runtime's start-up code linked into the
programs, are of the mingw-w64 project, under the licences in
licenses/mingw-w64.txt (ZPL-2.1, MIT, BSD-3-Clause, public domain).

Source: ${zk_mingw_source}
")
  list(APPEND zk_notice_files ${zk_licenses}/GCC-runtime-library-exception-3.1.txt
                              ${zk_licenses}/mingw-w64.txt)
elseif(MSVC)
  set(ZK_RUNTIME_NOTICE
"The Microsoft C and C++ runtime
-------------------------------

The Visual C++ runtime DLLs of this folder are redistributed under the
terms of Microsoft's licence for the Visual Studio redistributable files.
")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/THIRD-PARTY-NOTICES.txt.in
               ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
               COPYONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt
        DESTINATION . COMPONENT ${zk_component})
install(FILES ${zk_notice_files} DESTINATION licenses COMPONENT ${zk_component})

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

# Signing, last of the install rules: after the strip, which would undo it.
set(ZK_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file whose certificate signs the programs and the installer")
set(ZK_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of ZK_SIGN_PKCS12")
set(ZK_SIGN_TSA_URL "" CACHE STRING "RFC 3161 timestamp authority of the signatures; empty: no timestamp")
set(zk_sign_script ${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
if(ZK_SIGN_PKCS12 STREQUAL "")
  message(STATUS "Not signed: configure with -DZK_SIGN_PKCS12=<file.p12> -DZK_SIGN_PASSWORD_FILE=<file> "
                 "to sign the programs and the installer")
else()
  find_program(ZK_OSSLSIGNCODE osslsigncode REQUIRED)
  foreach(secret ZK_SIGN_PKCS12 ZK_SIGN_PASSWORD_FILE)
    get_filename_component(path "${${secret}}" ABSOLUTE)
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      message(FATAL_ERROR "${secret}: no such file: ${path}")
    endif()
    file(RELATIVE_PATH inside "${PROJECT_SOURCE_DIR}" "${path}")
    if(NOT inside MATCHES "^\\.\\./" AND NOT IS_ABSOLUTE "${inside}")
      message(FATAL_ERROR "${secret}: ${path} is inside the source tree; keep keys and passwords out of it")
    endif()
    set(zk_${secret} "${path}")
  endforeach()
  # Every program the component installs, whichever they are.
  install(CODE "
    file(GLOB zk_programs \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/*.exe\")
    foreach(zk_program \${zk_programs})
      execute_process(COMMAND \"${CMAKE_COMMAND}\" \"-DZK_SIGN_FILE=\${zk_program}\"
                              \"-DZK_SIGN_PKCS12=${zk_ZK_SIGN_PKCS12}\" \"-DZK_SIGN_PASSWORD_FILE=${zk_ZK_SIGN_PASSWORD_FILE}\"
                              \"-DZK_SIGN_TSA_URL=${ZK_SIGN_TSA_URL}\"
                              \"-DZK_OSSLSIGNCODE=${ZK_OSSLSIGNCODE}\" -P \"${zk_sign_script}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()" COMPONENT ${zk_component})
  message(STATUS "Signing the programs and the installer with ${zk_ZK_SIGN_PKCS12}")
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

# The MSI, beside the ZIP: made by msi.cmake from the folder CPack staged
# for the ZIP, before SHA256SUMS is written.
find_program(ZK_WIXL wixl)
find_program(ZK_MSIBUILD msibuild)
find_program(ZK_FAKETIME faketime)
if(ZK_WIXL AND ZK_MSIBUILD)
  list(PREPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/msi.cmake)
  set(CPACK_ZK_WIXL ${ZK_WIXL})
  set(CPACK_ZK_MSIBUILD ${ZK_MSIBUILD})
  set(CPACK_ZK_FAKETIME "${ZK_FAKETIME}")
  set(CPACK_ZK_MSI_SOURCE ${CMAKE_CURRENT_LIST_DIR}/zk19-updater.wxs)
  set(CPACK_ZK_MSI_ICON ${PROJECT_SOURCE_DIR}/platform/windows/resources/zk19-updater.ico)
  set(CPACK_ZK_MSI_PROGRAM ${zk_package_${zk_component}})
  # The upgrade codes identify the two products for good: never change them.
  if(zk_component STREQUAL "demo")
    set(CPACK_ZK_MSI_UPGRADE_CODE E2791A60-D17D-4DAD-AAAA-5EBA6DA0214C)
    set(CPACK_ZK_MSI_NAME "Прошивка ЗК19 (демо)")
    set(CPACK_ZK_MSI_DESCRIPTION "Firmware updater for the ZK19 on a simulated device")
  else()
    set(CPACK_ZK_MSI_UPGRADE_CODE 9DB8E01C-6D09-4B05-A0F4-D0FBF1F6EDD7)
    set(CPACK_ZK_MSI_NAME "Прошивка ЗК19")
    set(CPACK_ZK_MSI_DESCRIPTION "Firmware updater for the ZK19, firmware version ${ZK_FIRMWARE_VERSION}")
  endif()
  # The real program's MSI gets a winget manifest beside it.
  if(zk_component STREQUAL "updater")
    set(CPACK_ZK_WINGET_ID "${ZK_WINGET_ID}")
    set(CPACK_ZK_RELEASE_URL "${ZK_RELEASE_URL}")
    set(CPACK_ZK_RELEASE_DATE "${ZK_RELEASE_DATE}")
  endif()
  set(CPACK_ZK_SIGN_SCRIPT ${zk_sign_script})
  set(CPACK_ZK_SIGN_PKCS12 "${zk_ZK_SIGN_PKCS12}")
  set(CPACK_ZK_SIGN_PASSWORD_FILE "${zk_ZK_SIGN_PASSWORD_FILE}")
  set(CPACK_ZK_SIGN_TSA_URL "${ZK_SIGN_TSA_URL}")
else()
  message(STATUS "No MSI: wixl and msibuild (Debian's wixl and msitools) make it")
endif()
