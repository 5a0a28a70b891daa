# CPack runs this after each generator has made its packages (and, on
# Windows, after msi.cmake has added the MSI): it writes SHA256SUMS beside
# them, in the folder the packages go to, in the format of sha256sum
# (`sha256sum -c SHA256SUMS` checks them). Lines of earlier runs stay for
# packages that are still there (cpack run for one generator at a time);
# those of packages gone are dropped.
set(dir "${CPACK_PACKAGE_DIRECTORY}")
if(CPACK_OUTPUT_FILE_PREFIX)
  set(dir "${CPACK_OUTPUT_FILE_PREFIX}")
endif()
set(sums "${dir}/SHA256SUMS")

set(lines "")
set(names "")
foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name "${package}" NAME)
  file(SHA256 "${package}" hash)
  list(APPEND names "${name}")
  string(APPEND lines "${hash}  ${name}\n")
endforeach()

if(EXISTS "${sums}")
  file(STRINGS "${sums}" old)
  foreach(line ${old})
    if(line MATCHES "^[0-9a-f]+  (.+)$")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name IN_LIST names AND EXISTS "${dir}/${name}")
        string(APPEND lines "${line}\n")
      endif()
    endif()
  endforeach()
endif()
file(WRITE "${sums}" "${lines}")
