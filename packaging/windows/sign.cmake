# Authenticode signing with osslsigncode, SHA-256.
#
# zk_sign(<file> <pkcs12> <password_file> <description> [<tsa_url>])
#   Signs <file> (a program or an MSI) in place with the certificate and key
#   of the PKCS#12 file, whose password osslsigncode reads from
#   <password_file>: the password never appears on a command line, in a
#   log or in the build's cache, which hold only the two paths. With
#   <tsa_url>, the signature gets an RFC 3161 timestamp of that authority,
#   so it stays valid after the certificate has expired.
#
# Run as a script, it signs one file:
#   cmake -DZK_SIGN_FILE=<file> -DZK_SIGN_PKCS12=<p12> -DZK_SIGN_PASSWORD_FILE=<file>
#         [-DZK_SIGN_DESCRIPTION=<text>] [-DZK_SIGN_TSA_URL=<url>] [-DZK_OSSLSIGNCODE=<tool>]
#         -P sign.cmake

function(zk_sign file pkcs12 password_file description)
  set(stamp "")
  if(ARGC GREATER 4 AND NOT ARGV4 STREQUAL "")
    set(stamp -ts "${ARGV4}")
  endif()
  if(NOT ZK_OSSLSIGNCODE)
    find_program(ZK_OSSLSIGNCODE osslsigncode)
  endif()
  if(NOT ZK_OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode not found: it signs the programs and the installer")
  endif()
  set(signed "${file}.signed")
  file(REMOVE "${signed}")
  execute_process(
    COMMAND "${ZK_OSSLSIGNCODE}" sign -pkcs12 "${pkcs12}" -readpass "${password_file}" -h sha256
            -n "${description}" ${stamp} -in "${file}" -out "${signed}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    file(REMOVE "${signed}")
    message(FATAL_ERROR "osslsigncode could not sign ${file} (${result}):\n${output}")
  endif()
  # Written over the file, which keeps its mode (a program its exec bit).
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${signed}" OUTPUT_FILE "${file}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${signed}")
  message(STATUS "Signed: ${file}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ZK_SIGN_FILE)
  if(NOT DEFINED ZK_SIGN_DESCRIPTION)
    get_filename_component(ZK_SIGN_DESCRIPTION "${ZK_SIGN_FILE}" NAME_WE)
  endif()
  zk_sign("${ZK_SIGN_FILE}" "${ZK_SIGN_PKCS12}" "${ZK_SIGN_PASSWORD_FILE}" "${ZK_SIGN_DESCRIPTION}"
          "${ZK_SIGN_TSA_URL}")
endif()
