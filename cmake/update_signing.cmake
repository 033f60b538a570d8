# The update key built into the program (VELMORA_BUILT_IN_UPDATE_KEY, which
# build_config.h takes): VELMORA_UPDATE_PUBLIC_KEY as given, or with
# VELMORA_DEMO_UPDATE_SIGNING the public half of a key pair made for this
# build folder; either way a raw Ed25519 key in hexadecimal, or empty.
set(VELMORA_BUILT_IN_UPDATE_KEY "${VELMORA_UPDATE_PUBLIC_KEY}")
if(VELMORA_DEMO_UPDATE_SIGNING)
  if(NOT VELMORA_UPDATE_PUBLIC_KEY STREQUAL "")
    message(FATAL_ERROR "VELMORA_DEMO_UPDATE_SIGNING makes its own key: leave VELMORA_UPDATE_PUBLIC_KEY empty")
  endif()
  find_program(VELMORA_OPENSSL_PROGRAM openssl REQUIRED)
  set(VELMORA_DEMO_SIGNING_KEY_FILE ${PROJECT_BINARY_DIR}/update-signing/update_signing_key.pem)
  if(NOT EXISTS ${VELMORA_DEMO_SIGNING_KEY_FILE})
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/update-signing)
    execute_process(COMMAND ${VELMORA_OPENSSL_PROGRAM} genpkey -algorithm ed25519 -out ${VELMORA_DEMO_SIGNING_KEY_FILE}
                    RESULT_VARIABLE openssl_result ERROR_VARIABLE openssl_error)
    if(NOT openssl_result EQUAL 0)
      message(FATAL_ERROR "cannot make the demo update signing key: ${openssl_error}")
    endif()
  endif()
  # The public key in DER form ends with the 32 raw key bytes.
  execute_process(COMMAND ${VELMORA_OPENSSL_PROGRAM} pkey -in ${VELMORA_DEMO_SIGNING_KEY_FILE} -pubout -outform DER
                          -out ${PROJECT_BINARY_DIR}/update-signing/update_signing_key.pub.der
                  RESULT_VARIABLE openssl_result ERROR_VARIABLE openssl_error)
  if(NOT openssl_result EQUAL 0)
    message(FATAL_ERROR "cannot read the demo update signing key: ${openssl_error}")
  endif()
  file(READ ${PROJECT_BINARY_DIR}/update-signing/update_signing_key.pub.der public_key_der HEX)
  string(LENGTH "${public_key_der}" public_key_der_length)
  math(EXPR public_key_start "${public_key_der_length} - 64")
  string(SUBSTRING "${public_key_der}" ${public_key_start} 64 VELMORA_BUILT_IN_UPDATE_KEY)
endif()
string(LENGTH "${VELMORA_BUILT_IN_UPDATE_KEY}" update_key_length)
if(NOT VELMORA_BUILT_IN_UPDATE_KEY MATCHES "^[0-9A-Fa-f]*$" OR NOT update_key_length MATCHES "^(0|64)$")
  message(FATAL_ERROR "VELMORA_UPDATE_PUBLIC_KEY must be 64 hexadecimal characters (the raw 32-byte Ed25519 key), "
                      "or empty; it is \"${VELMORA_BUILT_IN_UPDATE_KEY}\"")
endif()
