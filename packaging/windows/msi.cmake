# CPack runs this script after it has made the ZIP, on the folder it staged
# for it (so the MSI holds exactly the ZIP's files): it writes the file
# list of the WiX source zk19-updater.wxs, builds the MSI with wixl, signs
# it when a certificate was given at configure time, and puts it beside
# the ZIP. Its variables come from the CPack configuration
# (packaging/windows/windows.cmake):
#   CPACK_ZK_MSI_PROGRAM       the program's file name without .exe
#   CPACK_ZK_MSI_NAME          the product's Russian name (shortcut, entry)
#   CPACK_ZK_MSI_DESCRIPTION   the package's description
#   CPACK_ZK_MSI_UPGRADE_CODE  the product's upgrade code, never changed
#   CPACK_ZK_MSI_SOURCE        zk19-updater.wxs
#   CPACK_ZK_MSI_ICON          the program's icon
#   CPACK_ZK_WIXL, CPACK_ZK_MSIBUILD  the tools
#   CPACK_ZK_SIGN_SCRIPT, CPACK_ZK_SIGN_PKCS12, CPACK_ZK_SIGN_PASSWORD_FILE
# and CPACK_PACKAGE_VERSION, which `cpack -D CPACK_PACKAGE_VERSION=...`
# may change (the upgrade test builds an older MSI so).
if(NOT CPACK_ZK_MSI_PROGRAM OR NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()

file(GLOB_RECURSE staged "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
set(programs "")
foreach(file ${staged})
  get_filename_component(name "${file}" NAME)
  if(name STREQUAL "${CPACK_ZK_MSI_PROGRAM}.exe")
    list(APPEND programs "${file}")
  endif()
endforeach()
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "MSI: expected one staged ${CPACK_ZK_MSI_PROGRAM}.exe, found: ${programs}")
endif()
get_filename_component(folder "${programs}" DIRECTORY)
set(work "${CPACK_TOPLEVEL_DIRECTORY}/msi")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
# wixl takes only relative paths, from the folder it runs in.
file(CREATE_LINK "${folder}" "${work}/folder" SYMBOLIC)
file(COPY_FILE "${CPACK_ZK_MSI_ICON}" "${work}/program.ico")

# Ids and component GUIDs follow from each file's path in the folder, so a
# file keeps its component from one version to the next.
function(zk_msi_id prefix path out)
  string(SHA1 hash "${path}")
  string(SUBSTRING "${hash}" 0 20 hash)
  set(${out} "${prefix}${hash}" PARENT_SCOPE)
endfunction()

set(files_wxi "")
set(components_wxi "")
function(zk_msi_directory relative indent)
  set(dir "${folder}")
  if(NOT relative STREQUAL "")
    set(dir "${folder}/${relative}")
  endif()
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  list(SORT entries)
  foreach(entry ${entries})
    set(path "${entry}")
    if(NOT relative STREQUAL "")
      set(path "${relative}/${entry}")
    endif()
    if(IS_DIRECTORY "${dir}/${entry}")
      zk_msi_id(d "${path}" id)
      string(APPEND files_wxi "${indent}<Directory Id=\"${id}\" Name=\"${entry}\">\n")
      zk_msi_directory("${path}" "${indent}  ")
      string(APPEND files_wxi "${indent}</Directory>\n")
      continue()
    endif()
    zk_msi_id(c "${path}" component)
    zk_msi_id(f "${path}" id)
    string(UUID guid NAMESPACE "${CPACK_ZK_MSI_UPGRADE_CODE}" NAME "file ${path}" TYPE SHA1 UPPER)
    string(APPEND files_wxi
      "${indent}<Component Id=\"${component}\" Guid=\"${guid}\" Win64=\"yes\">\n"
      "${indent}  <File Id=\"${id}\" Name=\"${entry}\" Source=\"folder/${path}\" KeyPath=\"yes\"/>\n")
    if(path STREQUAL "${CPACK_ZK_MSI_PROGRAM}.exe")
      string(APPEND files_wxi
        "${indent}  <Shortcut Id=\"StartMenuShortcut\" Directory=\"ProgramMenuFolder\" Name=\"${CPACK_ZK_MSI_PROGRAM}\"\n"
        "${indent}            Target=\"[#${id}]\" WorkingDirectory=\"INSTALLDIR\" Icon=\"program.ico\"/>\n")
    endif()
    string(APPEND files_wxi "${indent}</Component>\n")
    string(APPEND components_wxi "      <ComponentRef Id=\"${component}\"/>\n")
  endforeach()
  set(files_wxi "${files_wxi}" PARENT_SCOPE)
  set(components_wxi "${components_wxi}" PARENT_SCOPE)
endfunction()
zk_msi_directory("" "          ")
file(WRITE "${work}/files.wxi" "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Include>\n${files_wxi}</Include>\n")
file(WRITE "${work}/components.wxi"
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Include>\n${components_wxi}</Include>\n")

# The same version always has the same product code: installing it again
# changes nothing. Another version has another one, and upgrades.
string(UUID product_code NAMESPACE "${CPACK_ZK_MSI_UPGRADE_CODE}"
       NAME "product ${CPACK_PACKAGE_VERSION}" TYPE SHA1 UPPER)
set(msi "${work}/${CPACK_ZK_MSI_PROGRAM}-${CPACK_PACKAGE_VERSION}-win64.msi")
execute_process(
  COMMAND "${CPACK_ZK_WIXL}" --arch x64 -I "${work}" -o "${msi}"
          -D "ProductCode=${product_code}" -D "UpgradeCode=${CPACK_ZK_MSI_UPGRADE_CODE}"
          -D "ProductName=${CPACK_ZK_MSI_PROGRAM}" -D "Version=${CPACK_PACKAGE_VERSION}"
          -D "Manufacturer=${CPACK_PACKAGE_VENDOR}" -D "Description=${CPACK_ZK_MSI_DESCRIPTION}"
          -D "FolderName=${CPACK_ZK_MSI_PROGRAM}" -D "IconFile=program.ico"
          "${CPACK_ZK_MSI_SOURCE}"
  WORKING_DIRECTORY "${work}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wixl failed (${result}):\n${output}")
endif()

# wixl takes no Russian text on its command line and writes its tables in
# the ANSI code page whatever Codepage says, dropping what it cannot write
# there: it is given the program's file name for the product's name and
# the shortcut's, and the database then gets code page 1251 (Cyrillic) and
# the two Russian names.
file(WRITE "${work}/_ForceCodepage.idt" "\r\n\r\n1251\t_ForceCodepage\r\n")
execute_process(
  COMMAND "${CPACK_ZK_MSIBUILD}" "${msi}" -i "${work}/_ForceCodepage.idt"
          -q "UPDATE `Property` SET `Value` = '${CPACK_ZK_MSI_NAME}' WHERE `Property` = 'ProductName'"
          -q "UPDATE `Shortcut` SET `Name` = 'ZK19~1|${CPACK_ZK_MSI_NAME}' WHERE `Shortcut` = 'StartMenuShortcut'"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msibuild failed (${result}):\n${output}")
endif()

if(CPACK_ZK_SIGN_PKCS12)
  include("${CPACK_ZK_SIGN_SCRIPT}")
  zk_sign("${msi}" "${CPACK_ZK_SIGN_PKCS12}" "${CPACK_ZK_SIGN_PASSWORD_FILE}" "${CPACK_ZK_MSI_NAME}")
endif()

# Beside the ZIP, and in SHA256SUMS (checksums.cmake runs next).
set(out "${CPACK_PACKAGE_DIRECTORY}")
if(CPACK_OUTPUT_FILE_PREFIX)
  set(out "${CPACK_OUTPUT_FILE_PREFIX}")
endif()
file(COPY "${msi}" DESTINATION "${out}")
list(APPEND CPACK_PACKAGE_FILES "${msi}")
