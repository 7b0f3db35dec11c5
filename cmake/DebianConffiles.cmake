# Run by CPack on the staged package (CPACK_PRE_BUILD_SCRIPTS): the settings a prefix install puts
# in PREFIX/etc belong to /etc in the Debian package, which installs under /usr.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${staged}/usr/etc")
  message(FATAL_ERROR "no usr/etc in the staged package ${staged}")
endif()
file(RENAME "${staged}/usr/etc" "${staged}/etc")
