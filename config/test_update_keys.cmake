# Update signing key and HTTPS certificates for the GUI test builds, made
# once per build directory when it is configured: nothing secret is kept in
# the source tree. Sets SORRELKITE_TEST_UPDATE_PUBKEY (Base64 of the
# minisign public key file) and SORRELKITE_TEST_UPDATE_CA (the authority's
# certificate, which the test builds trust besides nothing else).
set(SORRELKITE_TEST_UPDATE_ENDPOINT
  "https://127.0.0.1:17614/downloads/desktop/latest.json?current={{current_version}}"
  CACHE STRING "Update feed URL of the GUI test builds")
# The connect and stall limits of the GUI test builds' update requests, so
# that their tests of silent and dripping servers end quickly.
set(SORRELKITE_TEST_UPDATE_LIMIT_SECONDS 10 CACHE STRING "Update network limits of the GUI test builds, in seconds")
set(SORRELKITE_TEST_NEXT_VERSION "0.13.2" CACHE STRING "Version of the GUI test build that updates are made of")

set(_keys "${CMAKE_BINARY_DIR}/update-test-keys")
file(MAKE_DIRECTORY "${_keys}")

function(_sk_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "making the GUI test update keys failed: ${ARGN}\n${_err}")
  endif()
endfunction()

if(NOT EXISTS "${_keys}/minisign.pub")
  find_program(MINISIGN minisign REQUIRED)
  _sk_run(${MINISIGN} -G -W -f -p "${_keys}/minisign.pub" -s "${_keys}/minisign.key")
endif()
if(NOT EXISTS "${_keys}/server.pem")
  find_program(OPENSSL openssl REQUIRED)
  _sk_run(${OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650
    -subj "/CN=Sorrelkite test update authority" -keyout "${_keys}/ca.key" -out "${_keys}/ca.pem"
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
  _sk_run(${OPENSSL} req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
    -subj "/CN=127.0.0.1" -keyout "${_keys}/server.key" -out "${_keys}/server.csr"
    -addext "subjectAltName=IP:127.0.0.1")
  _sk_run(${OPENSSL} x509 -req -in "${_keys}/server.csr" -CA "${_keys}/ca.pem" -CAkey "${_keys}/ca.key"
    -CAcreateserial -days 3650 -copy_extensions copy -out "${_keys}/server.pem")
endif()

execute_process(COMMAND base64 -w0 "${_keys}/minisign.pub" OUTPUT_VARIABLE SORRELKITE_TEST_UPDATE_PUBKEY
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot encode the GUI test update key")
endif()
set(SORRELKITE_TEST_UPDATE_CA "${_keys}/ca.pem")
