# `cpack` in a build folder makes sonavi_<version>_<arch>.deb from the
# install rules (SonaviInstall.cmake) under /usr. The shared libraries'
# packages come from dpkg-shlibdeps; what is loaded at run time (GStreamer
# plug-ins, Qt's platform plug-ins) is named here. scripts/package.sh makes
# a release build and runs this.
include(GNUInstallDirs)

# What Debian asks of every package: the copyright and a compressed changelog.
set(SONAVI_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/sonavi)
install(FILES ${CMAKE_SOURCE_DIR}/dist/debian/copyright DESTINATION ${SONAVI_DOC_DIR})
set(SONAVI_CHANGELOG ${CMAKE_BINARY_DIR}/dist/changelog.gz)
add_custom_command(
  OUTPUT ${SONAVI_CHANGELOG}
  COMMAND gzip -n -9 -c ${CMAKE_SOURCE_DIR}/dist/debian/changelog > ${SONAVI_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/dist/debian/changelog)
add_custom_target(sonavi_changelog ALL DEPENDS ${SONAVI_CHANGELOG})
install(FILES ${SONAVI_CHANGELOG} DESTINATION ${SONAVI_DOC_DIR})
# Findings that are the file formats' own, with the reasons beside them.
install(FILES ${CMAKE_SOURCE_DIR}/dist/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME sonavi)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonavi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Sonavi developers <dev@sonavi.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop player for an online music-sharing site")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.sonavi.example/")
set(CPACK_PACKAGE_DESCRIPTION
    "Sonavi browses the catalogs and song lists of a music-sharing site and
plays their songs one after another. The package carries the player,
its command-line companion sonavi-tool and a small demo music site
(sonavi-demo-site) to try it without the network.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, qt6-qpa-plugins")
# gstreamer1.0-plugins-good brings the PulseAudio output (PipeWire serves
# it too); a machine with only ALSA needs the ALSA output, or songs play
# into nothing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, gstreamer1.0-alsa")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
