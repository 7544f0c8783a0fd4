# Installing quorvel as a desktop program, and its Debian package (make package).
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian keeps manual pages and changelogs compressed with gzip -9n (no name,
# no time stamp, so the package is reproducible).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(QUORVEL_COMPRESSED_DOCS "${CMAKE_BINARY_DIR}/packaging/quorvel.1.gz" "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
foreach(name quorvel.1 changelog)
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/packaging/${name}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
    COMMAND ${GZIP_PROGRAM} -9n -c "${CMAKE_SOURCE_DIR}/packaging/${name}" > "${CMAKE_BINARY_DIR}/packaging/${name}.gz"
    DEPENDS "${CMAKE_SOURCE_DIR}/packaging/${name}" VERBATIM)
endforeach()
add_custom_target(quorvel_docs ALL DEPENDS ${QUORVEL_COMPRESSED_DOCS})

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compiler's notes, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvel\" COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES packaging/quorvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 48 256)
  install(FILES packaging/icons/hicolor/${size}x${size}/apps/quorvel.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES "${CMAKE_BINARY_DIR}/packaging/quorvel.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/quorvel.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME quorvel)
install(FILES packaging/copyright "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvel)
# The package's alone: what lintian reports and why it stands.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quorvel
  COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION "${QUORVEL_VERSION}")
set(CPACK_PACKAGE_VENDOR Korvessa)
set(CPACK_PACKAGE_CONTACT "quorvel maintainers <maintainers@korvessa.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "combine tangent-space normal maps and repair bad pixels")
set(CPACK_PACKAGE_DESCRIPTION
"quorvel combines two tangent-space normal maps: every pixel of the detail map
is turned by the rotation that carries straight up onto the base map's normal,
so that fine detail sits on the large shapes instead of being averaged away.
It can first repair isolated bad pixels, whose direction differs from each of
their four neighbours by more than a cutoff angle.

It reads BMP, JPEG, PNG, TGA, icons and Windows metafiles and writes BMP,
JPEG, PNG and TGA. It runs as a window or as a batch job on the command line,
and its results are exact: the same pixels on every machine.")
set(CPACK_STRIP_FILES ON)
# One package of everything installed, and of the Debian-only files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORVEL_WEBSITE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's labels are laid out for these faces' metrics; metafile text
# takes the common Windows families from them and DejaVu, and the characters
# they lack (Arabic, Hebrew, Indic and the rest) from Noto.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, fonts-dejavu-core, fonts-noto-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
include(CPack)
