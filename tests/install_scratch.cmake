# Installs the build tree BUILD into PREFIX for the tests, and leaves the
# build tree's install manifest as it was: that file lists what the user's
# own `cmake --install` wrote, and the README's uninstall line reads it. The
# manifest of this installation goes to PREFIX.manifest. With UNINSTALL=ON
# the installation is then removed as the README says, with xargs rm over
# its manifest, and no file may be left under PREFIX.
#
#   cmake -DBUILD=<build dir> -DPREFIX=<dir> [-DUNINSTALL=ON]
#         -P install_scratch.cmake
#
# Tests that run this share the manifest: they need RESOURCE_LOCK.
set(manifest ${BUILD}/install_manifest.txt)
set(users ${PREFIX}.user-manifest)
file(REMOVE ${users} ${PREFIX}.manifest)
if(EXISTS ${manifest})
  file(RENAME ${manifest} ${users})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE status)
if(EXISTS ${manifest})
  file(RENAME ${manifest} ${PREFIX}.manifest)
endif()
if(EXISTS ${users})
  file(RENAME ${users} ${manifest})
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} --prefix ${PREFIX} failed")
endif()
if(NOT EXISTS ${PREFIX}.manifest)
  message(FATAL_ERROR "the installation wrote no install manifest")
endif()

if(UNINSTALL)
  execute_process(COMMAND sh -c "xargs -d '\\n' rm -f < '${PREFIX}.manifest'"
    RESULT_VARIABLE status)
  file(GLOB_RECURSE left LIST_DIRECTORIES false ${PREFIX}/*)
  if(NOT status EQUAL 0 OR left)
    string(REPLACE ";" "\n  " left "${left}")
    message(FATAL_ERROR "removing what the install manifest lists left "
      "files behind (or failed, status ${status}):\n  ${left}")
  endif()
  file(REMOVE_RECURSE ${PREFIX} ${PREFIX}.manifest)
endif()
