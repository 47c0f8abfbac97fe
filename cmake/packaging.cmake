# The Debian package: `cpack -G DEB` in a Release build folder makes
# quondel_VERSION_ARCH.deb from what `cmake --install` puts under /usr.
set(CPACK_PACKAGE_NAME quondel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quondel developers")
set(CPACK_PACKAGE_CONTACT "${QUONDEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUONDEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: what dpkg-shlibdeps finds the installed programs need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows and the messages are Japanese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-japanese-gothic")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert and extract text files by script")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Quondel runs a script of one-line keyword records over the files of a
processing folder and writes new files: the lines that contain a word, the
same lines with a word replaced, the text between two separators, a prefix
or suffix added to every entry, or two lists joined.

Files in UTF-8, UTF-16 and Shift_JIS (CP932) are read and written in their
own encoding and line ends. The package holds the desktop program, quondel,
whose windows are in Japanese, and the command-line runner, quondel-run.")

include(CPack)
