# The configure-time address checks: tables of accepted and refused values,
# and a configuration stopped with the setting's name in its message.
# Run with: cmake -P origin_check_test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/origin_check.cmake")

set(_failures "")

set(_good_origins
  "https://app.sorrelkite.example"
  "https://notes.example.org"
  "https://notes.example.org:8443"
  "http://127.0.0.1:17613"
  "http://localhost:8080"
  "http://[::1]:17613"
  "https://a-b.c0.example"
  "https://10.0.0.1"
)
set(_bad_origins
  "https://notes.example.org/|path or a trailing slash"
  "https://notes.example.org/app|path or a trailing slash"
  "https://notes.example.org?x=1|query"
  "https://notes.example.org#top|fragment"
  "https://user@notes.example.org|user info"
  "https://user:pw@notes.example.org|user info"
  "ftp://notes.example.org|must begin with"
  "notes.example.org|must begin with"
  "HTTPS://notes.example.org|must begin with"
  "https://|no host"
  "https://:443|no host"
  "https://Notes.Example.org|lower case"
  "https://notes.example.org:443|default port"
  "http://127.0.0.1:80|default port"
  "https://notes.example.org:|port must be"
  "https://notes.example.org:0|port must be"
  "https://notes.example.org:65536|port must be"
  "https://notes.example.org:08443|port must be"
  "https://notes.example.org:123456789012345678901|port must be"
  "https://notes..example.org|not a host name"
  "https://notes.example.org.|not a host name"
  "https://-notes.example.org|not a host name"
  "https://notes_app.example.org|not a host name"
  "https://notes.example.org |white space"
  "https://127.1|not a dotted IPv4"
  "https://256.0.0.1|not a dotted IPv4"
  "https://127.0.0.01|not a dotted IPv4"
  "https://notes.0x7f|not a dotted IPv4"
  "https://[::G]|IPv6"
)

foreach(_value IN LISTS _good_origins)
  sorrelkite_origin_problem("${_value}" _problem)
  if(_problem)
    string(APPEND _failures "  origin \"${_value}\" was refused: ${_problem}\n")
  endif()
endforeach()
foreach(_case IN LISTS _bad_origins)
  string(REPLACE "|" ";" _pair "${_case}")
  list(GET _pair 0 _value)
  list(GET _pair 1 _expected)
  sorrelkite_origin_problem("${_value}" _problem)
  if(NOT _problem)
    string(APPEND _failures "  origin \"${_value}\" was accepted\n")
  elseif(NOT _problem MATCHES "${_expected}")
    string(APPEND _failures "  origin \"${_value}\": \"${_problem}\" does not say \"${_expected}\"\n")
  endif()
endforeach()

set(_good_urls
  "https://sorrelkite.example/downloads/desktop/latest.json"
  "https://127.0.0.1:17614/downloads/desktop/latest.json?current={{current_version}}"
  "https://sorrelkite.example"
)
set(_bad_urls
  "http://sorrelkite.example/downloads/desktop/latest.json|must begin with https://"
  "sorrelkite.example/latest.json|must begin with https://"
  "https:///latest.json|no host"
  "https://user@sorrelkite.example/latest.json|user info"
  "https://sorrelkite.example/latest.json#x|fragment"
  "https://sorrelkite.example/latest json|white space"
  "https://sorrelkite.example:99999/latest.json|port must be"
)
foreach(_value IN LISTS _good_urls)
  sorrelkite_https_url_problem("${_value}" _problem)
  if(_problem)
    string(APPEND _failures "  URL \"${_value}\" was refused: ${_problem}\n")
  endif()
endforeach()
foreach(_case IN LISTS _bad_urls)
  string(REPLACE "|" ";" _pair "${_case}")
  list(GET _pair 0 _value)
  list(GET _pair 1 _expected)
  sorrelkite_https_url_problem("${_value}" _problem)
  if(NOT _problem)
    string(APPEND _failures "  URL \"${_value}\" was accepted\n")
  elseif(NOT _problem MATCHES "${_expected}")
    string(APPEND _failures "  URL \"${_value}\": \"${_problem}\" does not say \"${_expected}\"\n")
  endif()
endforeach()

# The require form stops a configuration and names the setting.
if(NOT DEFINED SORRELKITE_CHECK_ONE)
  foreach(_case "SORRELKITE_APP_ORIGIN|https://notes.example.org/|origin|FAIL"
                "SORRELKITE_APP_ORIGIN|https://notes.example.org|origin|PASS"
                "SORRELKITE_UPDATE_ENDPOINT|http://sorrelkite.example/latest.json|url|FAIL"
                "SORRELKITE_UPDATE_ENDPOINT|https://sorrelkite.example/latest.json|url|PASS")
    string(REPLACE "|" ";" _parts "${_case}")
    list(GET _parts 0 _name)
    list(GET _parts 1 _value)
    list(GET _parts 2 _kind)
    list(GET _parts 3 _outcome)
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -DSORRELKITE_CHECK_ONE=${_kind} "-D${_name}=${_value}" -DCHECK_NAME=${_name}
              -P "${CMAKE_CURRENT_LIST_FILE}"
      RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
    if(_outcome STREQUAL "FAIL")
      if(_rc EQUAL 0)
        string(APPEND _failures "  ${_name}=${_value} did not stop the configuration\n")
      elseif(NOT _err MATCHES "${_name} is \"${_value}\"")
        string(APPEND _failures "  ${_name}=${_value} stopped without naming the setting: ${_err}\n")
      endif()
    elseif(NOT _rc EQUAL 0)
      string(APPEND _failures "  ${_name}=${_value} stopped the configuration: ${_err}\n")
    endif()
  endforeach()
elseif(SORRELKITE_CHECK_ONE STREQUAL "origin")
  sorrelkite_require_origin(${CHECK_NAME})
  return()
else()
  sorrelkite_require_https_url(${CHECK_NAME})
  return()
endif()

if(_failures)
  message(FATAL_ERROR "address checks went wrong:\n${_failures}")
endif()
message(STATUS "address checks: all cases passed")
