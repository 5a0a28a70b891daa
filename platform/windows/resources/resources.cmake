# zk_windows_resources(<target> <description>): gives a Windows program its
# version information, icon and application manifest. The manifest goes in
# through the resource file with MinGW and through the linker with MSVC,
# which makes a manifest of its own otherwise.
function(zk_windows_resources target description)
  set(ZK_RC_NAME ${target})
  set(ZK_RC_DESCRIPTION "${description}")
  set(ZK_RC_DIR ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  string(REPLACE "." "," ZK_RC_VERSION_COMMAS "${PROJECT_VERSION}.0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${ZK_RC_DIR}/zk19-updater.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The resource compiler reads the icon and the manifest too: a change of
  # either makes the resources again.
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${ZK_RC_DIR}/zk19-updater.manifest
                                                         ${ZK_RC_DIR}/zk19-updater.ico)
  if(MSVC)
    target_sources(${target} PRIVATE ${ZK_RC_DIR}/zk19-updater.manifest)
  else()
    set_source_files_properties(${rc} PROPERTIES COMPILE_DEFINITIONS ZK_RC_MANIFEST)
  endif()
endfunction()
