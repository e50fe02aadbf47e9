# Desktop integration and the Debian package:
#   cmake --build --preset release --target package   ->   clatterly_<version>_<arch>.deb
# The package installs under /usr; the program finds its resources next to its binary.

set(CLATTERLY_PACKAGING_DIR "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(CLATTERLY_GENERATED_DIR "${CMAKE_CURRENT_BINARY_DIR}/packaging")

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)

# The application icon: the scalable SVG plus the bitmap sizes desktops look for first.
set(CLATTERLY_ICON_SOURCE "${CLATTERLY_PACKAGING_DIR}/icons/clatterly.svg")
set(CLATTERLY_GENERATED_FILES)
foreach(size 16 24 32 48 64 128 256 512)
    set(icon "${CLATTERLY_GENERATED_DIR}/icons/${size}/${CLATTERLY_APP_ID}.png")
    add_custom_command(OUTPUT "${icon}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CLATTERLY_GENERATED_DIR}/icons/${size}"
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o "${icon}" "${CLATTERLY_ICON_SOURCE}"
        DEPENDS "${CLATTERLY_ICON_SOURCE}" VERBATIM)
    list(APPEND CLATTERLY_GENERATED_FILES "${icon}")
    install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES "${CLATTERLY_ICON_SOURCE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${CLATTERLY_APP_ID}.svg")
# The tray icon for panels of monochrome icons, and its faded form while Clatterly is off.
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/Resources/icons/hicolor/symbolic/apps/${CLATTERLY_APP_ID}-symbolic.svg"
              "${CMAKE_CURRENT_SOURCE_DIR}/Resources/icons/hicolor/symbolic/apps/${CLATTERLY_APP_ID}-off-symbolic.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps")

# Manual pages and the Debian changelog, compressed the way Debian ships them.
foreach(page clatterly.1 clatterlyctl.1)
    set(compressed "${CLATTERLY_GENERATED_DIR}/man/${page}.gz")
    add_custom_command(OUTPUT "${compressed}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CLATTERLY_GENERATED_DIR}/man"
        COMMAND ${GZIP} -9nc "${CLATTERLY_PACKAGING_DIR}/man/${page}" > "${compressed}"
        DEPENDS "${CLATTERLY_PACKAGING_DIR}/man/${page}")
    list(APPEND CLATTERLY_GENERATED_FILES "${compressed}")
    install(FILES "${compressed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
set(changelog "${CLATTERLY_GENERATED_DIR}/changelog.gz")
add_custom_command(OUTPUT "${changelog}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CLATTERLY_GENERATED_DIR}"
    COMMAND ${GZIP} -9nc "${CLATTERLY_PACKAGING_DIR}/changelog" > "${changelog}"
    DEPENDS "${CLATTERLY_PACKAGING_DIR}/changelog")
list(APPEND CLATTERLY_GENERATED_FILES "${changelog}")
add_custom_target(clatterly_desktop_files ALL DEPENDS ${CLATTERLY_GENERATED_FILES})

install(FILES "${CLATTERLY_PACKAGING_DIR}/${CLATTERLY_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CLATTERLY_PACKAGING_DIR}/${CLATTERLY_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${CLATTERLY_PACKAGING_DIR}/clatterly-mime.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages" RENAME clatterly.xml)
install(FILES "${CLATTERLY_PACKAGING_DIR}/copyright" "${changelog}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/clatterly")

# One-step input access: the helper pkexec runs and the polkit action that names it. polkit
# reads actions from /usr/share/polkit-1/actions only, so the action names the helper where
# the package puts it.
set(CLATTERLY_PACKAGE_PREFIX /usr)
set(CLATTERLY_GRANT_HELPER
    "${CLATTERLY_PACKAGE_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/clatterly/clatterly-grant-input-access")
configure_file("${CLATTERLY_PACKAGING_DIR}/app.clatterly.grant-input-access.policy.in"
               "${CLATTERLY_GENERATED_DIR}/app.clatterly.grant-input-access.policy" @ONLY)
install(PROGRAMS "${CLATTERLY_PACKAGING_DIR}/clatterly-grant-input-access"
        DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/clatterly")
install(FILES "${CLATTERLY_GENERATED_DIR}/app.clatterly.grant-input-access.policy"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/polkit-1/actions")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME clatterly)
set(CPACK_PACKAGE_VENDOR "The Clatterly developers")
set(CPACK_PACKAGE_CONTACT "The Clatterly developers <developers@clatterly.app>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mechanical keyboard sounds for the whole desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Clatterly sits in the tray and plays a mechanical-keyboard sound for every\n"
    "key press and release and every left and right mouse click on the whole\n"
    "desktop, mixed with low latency. It offers built-in and importable\n"
    "soundpacks, per-device volume, pitch variation, latency modes, muting while\n"
    "music plays, cleaning mode, global shortcuts and a command pipe for scripts\n"
    "(clatterlyctl).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CLATTERLY_PACKAGE_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://clatterly.app")
# The runtime libraries are read off the binaries by dpkg-shlibdeps, not listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library names them: Qt's Wayland platform plugin, without which
# a Wayland session without Xwayland has no tray icon and no window, and Qt's translations
# of its own texts (file dialog, standard buttons).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland, qt6-translations-l10n")
# pkexec runs the one-step input access; without it the group command remains.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, pkexec | policykit-1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_CURRENT_BINARY_DIR}/package")
include(CPack)
