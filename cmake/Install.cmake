# Installation (GNUInstallDirs) and the Debian package: "cpack -G DEB" in a
# build tree after building it. The version comes from project() alone.
include(GNUInstallDirs)

set(BREVILO_HOMEPAGE "https://brevilo.example.org" CACHE STRING "Home page named in the package and the AppStream data")
set(BREVILO_MAINTAINER "Brevilo maintainers <maintainers@users.noreply.c-seed-3385f889.example>"
    CACHE STRING "Maintainer field of the Debian package")
# Date of the release named by the project version (AppStream wants one).
set(BREVILO_RELEASE_DATE 2026-12-16)

set(data ${PROJECT_SOURCE_DIR}/data)
set(generated ${PROJECT_BINARY_DIR}/data)

install(TARGETS brevilo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${data}/brevilo-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME brevilo-cli)

# Manual pages, compressed as Debian installs them.
set(man_pages brevilo-cli)
if(TARGET brevilo)
  list(APPEND man_pages brevilo)
endif()
set(man_outputs)
foreach(page ${man_pages})
  configure_file(${data}/man/${page}.1.in ${generated}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${generated}/man/${page}.1.gz
    COMMAND gzip -9 -n -f -k ${generated}/man/${page}.1
    DEPENDS ${generated}/man/${page}.1 VERBATIM)
  list(APPEND man_outputs ${generated}/man/${page}.1.gz)
endforeach()
add_custom_target(brevilo_man ALL DEPENDS ${man_outputs})
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET brevilo)
  install(TARGETS brevilo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${data}/${BREVILO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${data}/${BREVILO_APP_ID}.metainfo.xml.in ${generated}/${BREVILO_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${generated}/${BREVILO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 22 24 32 48 64 128 256 512)
    install(FILES ${data}/icons/${size}/brevilo.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${BREVILO_APP_ID}.png)
  endforeach()
  install(FILES ${data}/icons/brevilo.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${BREVILO_APP_ID}.svg)
endif()

# Licence and changelog where Debian keeps them: the machine-readable copyright
# file and the changelog of a native package, compressed reproducibly.
set(BREVILO_CHANGELOG_DATE "Wed, 16 Dec 2026 00:00:00 +0000")
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/brevilo)
configure_file(${data}/debian/copyright ${generated}/copyright @ONLY)
configure_file(${data}/debian/changelog.in ${generated}/changelog @ONLY)
add_custom_command(OUTPUT ${generated}/changelog.gz
  COMMAND gzip -9 -n -f -k ${generated}/changelog
  DEPENDS ${generated}/changelog VERBATIM)
add_custom_target(brevilo_changelog ALL DEPENDS ${generated}/changelog.gz)
install(FILES ${generated}/copyright ${generated}/changelog.gz DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevilo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BREVILO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop e-mail client that keeps every message as an .eml file")
set(CPACK_PACKAGE_DESCRIPTION "Brevilo is a single-user e-mail client with a Japanese user interface.
Every message is one RFC 822 .eml file in an ordinary folder: there is no
database. Messages are arranged in a tree of virtual folders, read with
Japanese charsets done right, fetched over POP3/IMAP4 and sent through SMTP.
ZIP archives of mail open like folders.

The package holds the desktop program brevilo and brevilo-cli, which does
the same work on the command line.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BREVILO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${BREVILO_HOMEPAGE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies come from the binaries (dpkg-shlibdeps); Qt's platform
# plugins and translations and a Japanese font are not linked, so named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET brevilo)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-noto-cjk | fonts-japanese-gothic")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
