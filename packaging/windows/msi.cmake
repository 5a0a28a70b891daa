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
#   CPACK_ZK_FAKETIME          faketime, when found
#   CPACK_ZK_WINGET_ID         the winget package identifier, set for the
#                              real program only: it writes winget/ beside
#                              the MSI, the manifest that installs it from
#   CPACK_ZK_RELEASE_URL       the folder where the MSI is published, on
#   CPACK_ZK_RELEASE_DATE      the release's day (YYYY-MM-DD)
#   CPACK_ZK_SIGN_SCRIPT, CPACK_ZK_SIGN_PKCS12, CPACK_ZK_SIGN_PASSWORD_FILE,
#   CPACK_ZK_SIGN_TSA_URL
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

# Reproducible: with SOURCE_DATE_EPOCH set, as a release has it, every
# file's time in the cabinet, and the summary's times of creation and of
# the last save, are that time. The cabinet takes the files' own times;
# wixl and msibuild take the clock, so they run on a clock stopped there.
set(clock "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT CPACK_ZK_FAKETIME)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is set, but faketime (Debian's faketime) is missing: "
                        "without it the MSI holds the time it was made")
  endif()
  file(GLOB_RECURSE times "${folder}/*")
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${times} "${work}/program.ico"
                  COMMAND_ERROR_IS_FATAL ANY)
  string(TIMESTAMP stopped "%Y-%m-%d %H:%M:%S" UTC)  # honours SOURCE_DATE_EPOCH
  set(clock env TZ=UTC "${CPACK_ZK_FAKETIME}" -f "${stopped}")
endif()

# The package code names one package's content: it follows from every
# file's path and bytes, and from what the package says of itself, so the
# same content always makes the same package. wixl takes no package code
# (it draws one at random): msibuild writes it into the summary (its -s
# comes last: it takes every argument up to the next option as its own).
set(content "${CPACK_PACKAGE_VERSION}\n${CPACK_ZK_MSI_NAME}\n${CPACK_ZK_MSI_DESCRIPTION}\n")
file(GLOB_RECURSE packaged RELATIVE "${folder}" "${folder}/*")
list(SORT packaged)
foreach(path ${packaged})
  file(SHA256 "${folder}/${path}" hash)
  string(APPEND content "${hash} ${path}\n")
endforeach()
file(SHA256 "${CPACK_ZK_MSI_SOURCE}" hash)
string(APPEND content "${hash} wxs\n")
string(UUID package_code NAMESPACE "${CPACK_ZK_MSI_UPGRADE_CODE}" NAME "package ${content}" TYPE SHA1 UPPER)

# The same version always has the same product code: installing it again
# changes nothing. Another version has another one, and upgrades.
string(UUID product_code NAMESPACE "${CPACK_ZK_MSI_UPGRADE_CODE}"
       NAME "product ${CPACK_PACKAGE_VERSION}" TYPE SHA1 UPPER)
set(msi "${work}/${CPACK_ZK_MSI_PROGRAM}-${CPACK_PACKAGE_VERSION}-win64.msi")
execute_process(
  COMMAND ${clock} "${CPACK_ZK_WIXL}" --arch x64 -I "${work}" -o "${msi}"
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
  COMMAND ${clock} "${CPACK_ZK_MSIBUILD}" "${msi}" -i "${work}/_ForceCodepage.idt"
          -q "UPDATE `Property` SET `Value` = '${CPACK_ZK_MSI_NAME}' WHERE `Property` = 'ProductName'"
          -q "UPDATE `Shortcut` SET `Name` = 'ZK19~1|${CPACK_ZK_MSI_NAME}' WHERE `Shortcut` = 'StartMenuShortcut'"
          -s "${CPACK_ZK_MSI_DESCRIPTION}" "${CPACK_PACKAGE_VENDOR}" "x64;1033" "{${package_code}}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msibuild failed (${result}):\n${output}")
endif()

if(CPACK_ZK_SIGN_PKCS12)
  include("${CPACK_ZK_SIGN_SCRIPT}")
  zk_sign("${msi}" "${CPACK_ZK_SIGN_PKCS12}" "${CPACK_ZK_SIGN_PASSWORD_FILE}" "${CPACK_ZK_MSI_NAME}"
          "${CPACK_ZK_SIGN_TSA_URL}")
endif()

# Beside the ZIP, and in SHA256SUMS (checksums.cmake runs next).
set(out "${CPACK_PACKAGE_DIRECTORY}")
if(CPACK_OUTPUT_FILE_PREFIX)
  set(out "${CPACK_OUTPUT_FILE_PREFIX}")
endif()
file(COPY "${msi}" DESTINATION "${out}")
list(APPEND CPACK_PACKAGE_FILES "${msi}")

# The winget manifest of the MSI, in the multi-file form of manifest
# version 1.6.0: the version, the default locale and the installer.
if(NOT CPACK_ZK_WINGET_ID)
  return()
endif()
set(id "${CPACK_ZK_WINGET_ID}")
set(v "${CPACK_PACKAGE_VERSION}")
get_filename_component(msi_name "${msi}" NAME)
file(SHA256 "${msi}" msi_sha256)
string(TOUPPER "${msi_sha256}" msi_sha256)
set(head "PackageIdentifier: ${id}\nPackageVersion: ${v}\n")
set(winget "${out}/winget")
file(REMOVE_RECURSE "${winget}")
file(WRITE "${winget}/${id}.yaml"
"# yaml-language-server: $schema=https://aka.ms/winget-manifest.version.1.6.0.schema.json
${head}DefaultLocale: en-US
ManifestType: version
ManifestVersion: 1.6.0
")
file(WRITE "${winget}/${id}.installer.yaml"
"# yaml-language-server: $schema=https://aka.ms/winget-manifest.installer.1.6.0.schema.json
${head}MinimumOSVersion: 10.0.0.0
InstallerType: msi
Scope: machine
InstallModes:
- interactive
- silent
- silentWithProgress
UpgradeBehavior: install
ReleaseDate: '${CPACK_ZK_RELEASE_DATE}'
Installers:
- Architecture: x64
  InstallerUrl: ${CPACK_ZK_RELEASE_URL}/${msi_name}
  InstallerSha256: ${msi_sha256}
  ProductCode: '{${product_code}}'
ManifestType: installer
ManifestVersion: 1.6.0
")
file(WRITE "${winget}/${id}.locale.en-US.yaml"
"# yaml-language-server: $schema=https://aka.ms/winget-manifest.defaultLocale.1.6.0.schema.json
${head}PackageLocale: en-US
Publisher: ${CPACK_PACKAGE_VENDOR}
PublisherUrl: ${CPACK_PACKAGE_HOMEPAGE_URL}
PackageName: ${CPACK_ZK_MSI_PROGRAM}
PackageUrl: ${CPACK_PACKAGE_HOMEPAGE_URL}
License: MIT
ShortDescription: ${CPACK_ZK_MSI_DESCRIPTION}
Moniker: ${CPACK_ZK_MSI_PROGRAM}
Tags:
- firmware
- usb
ManifestType: defaultLocale
ManifestVersion: 1.6.0
")
