# Installs the build into a staging folder (DESTDIR, prefix /usr), as a
# package build does, and checks what a desktop reads there: the desktop
# file and the AppStream metainfo by their own validators, the icon in each
# size (read from the PNG header), the licences beside the program.
#   cmake -DBUILD_DIR=build -DSTAGE=build/install-stage -DAPP_ID=... -P install_check.cmake

set(validators desktop-file-validate appstreamcli)
foreach(tool ${validators})
  find_program(${tool}_path ${tool})
  if(NOT ${tool}_path)
    if(DEFINED ENV{LORVEY_REQUIRE_ALL_TESTS})
      message(FATAL_ERROR "${tool} is not installed")
    endif()
    message("install_check.cmake: Skipped\n${tool} is not installed\n")
    cmake_language(EXIT 77)
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

set(root ${STAGE}/usr)
set(faults)
foreach(file bin/lorvey-remote share/applications/${APP_ID}.desktop share/metainfo/${APP_ID}.metainfo.xml
             share/icons/hicolor/scalable/apps/${APP_ID}.svg share/doc/lorvey-remote/THIRD-PARTY-LICENSES.md)
  if(NOT EXISTS ${root}/${file})
    list(APPEND faults "missing: ${file}")
  endif()
endforeach()

# A PNG's width and height are the 32-bit numbers at bytes 16 and 20.
foreach(size 48 128 256)
  set(icon ${root}/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
  if(NOT EXISTS ${icon})
    list(APPEND faults "missing: the ${size} x ${size} icon")
    continue()
  endif()
  file(READ ${icon} head OFFSET 16 LIMIT 8 HEX)
  math(EXPR want "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${want}" 2 -1 want)
  string(LENGTH "${want}" length)
  math(EXPR pad "8 - ${length}")
  string(REPEAT "0" ${pad} zeros)
  if(NOT head STREQUAL "${zeros}${want}${zeros}${want}")
    list(APPEND faults "the ${size} x ${size} icon is ${head} (width, height in hex)")
  endif()
endforeach()

execute_process(COMMAND ${desktop-file-validate_path} ${root}/share/applications/${APP_ID}.desktop
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  list(APPEND faults "desktop-file-validate: ${out}")
endif()
execute_process(COMMAND ${appstreamcli_path} validate --no-net ${root}/share/metainfo/${APP_ID}.metainfo.xml
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  list(APPEND faults "appstreamcli validate: ${out}")
endif()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message("installed and valid: ${root}")
