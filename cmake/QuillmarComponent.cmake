# Which component may include which is decided by the links, as in the design:
#
#   front ends (console, desktop) -> engine -> decoder, encoders, mp4out
#   decoder                                   -> disc (DVD titles read through libdvdread)
#   decoder                                   -> hdr (HDR and BT.2020 pictures mapped to SDR)
#   engine                                    -> fields (field matching, film cadence, deinterlacing)
#   every one of them             -> common, ffmpeg, dsp (the shared layer, which includes only
#                                    itself and the libraries it wraps)
#   packaging (quillmar_icon_files)           -> desktop (the icon, drawn into the icon theme's files)
#
# Headers are included as "folder/Name.h", but the project root, where every folder is, is on no
# include path. Each component instead has an include root of its own in the build tree that
# holds one link, named like the folder, to its sources; a target sees that root only when it
# links the component, and PRIVATE links are not passed on. An include across components that the
# design leaves out therefore fails to compile (tests/DependencyRulesTest.cmake shows it).

# quillmar_component(target): makes the target's folder includable by what links the target.
function(quillmar_component target)
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(root "${PROJECT_BINARY_DIR}/include/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
