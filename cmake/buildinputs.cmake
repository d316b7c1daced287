# The two build inputs: the manifest-signing public key and the digest key.
set(ZEM_MANIFEST_PUBLIC_KEY "$ENV{ZEM_MANIFEST_PUBLIC_KEY}" CACHE FILEPATH
    "PEM file of the RSA public key that verifies runtime manifests")
set(ZEM_DIGEST_KEY "$ENV{ZEM_DIGEST_KEY}" CACHE STRING
    "12-character key of the Authorization digest")

set(ZEM_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ZEM_TEST_KEY_DIR ${CMAKE_BINARY_DIR}/test-keys)

if(ZEM_MANIFEST_PUBLIC_KEY STREQUAL "")
  # Tests sign their manifests with the private half, which never leaves the build folder.
  set(private_key ${ZEM_TEST_KEY_DIR}/manifest-private.pem)
  set(ZEM_MANIFEST_PUBLIC_KEY ${ZEM_TEST_KEY_DIR}/manifest-public.pem)
  if(NOT EXISTS ${ZEM_MANIFEST_PUBLIC_KEY})
    file(MAKE_DIRECTORY ${ZEM_TEST_KEY_DIR})
    execute_process(COMMAND openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
                            -out ${private_key}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "openssl could not generate the test key pair")
    endif()
    file(CHMOD ${private_key} PERMISSIONS OWNER_READ OWNER_WRITE)
    execute_process(COMMAND openssl pkey -in ${private_key} -pubout -out ${ZEM_MANIFEST_PUBLIC_KEY}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "openssl could not write the test public key")
    endif()
  endif()
endif()
if(NOT EXISTS ${ZEM_MANIFEST_PUBLIC_KEY})
  message(FATAL_ERROR "ZEM_MANIFEST_PUBLIC_KEY names no file: ${ZEM_MANIFEST_PUBLIC_KEY}")
endif()

if(ZEM_DIGEST_KEY STREQUAL "")
  set(ZEM_DIGEST_KEY "zemdigestkey")
endif()
string(LENGTH "${ZEM_DIGEST_KEY}" digest_key_length)
if(NOT digest_key_length EQUAL 12)
  message(FATAL_ERROR "ZEM_DIGEST_KEY must be 12 characters long")
endif()

file(READ ${ZEM_MANIFEST_PUBLIC_KEY} ZEM_MANIFEST_PUBLIC_KEY_PEM)
configure_file(${CMAKE_SOURCE_DIR}/cmake/buildinputs.h.in ${ZEM_GENERATED_DIR}/buildinputs.h @ONLY)
