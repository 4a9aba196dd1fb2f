# Each layer's headers reach its users through a folder of its own in the build tree, holding
# links to the layer's source folder. A target thus sees the headers of the layers it links and
# no others, so an include that runs upward fails to compile instead of slipping through.

# Links <root>/<path> to <source>, replacing an older link.
function(aviary_header_link root path source)
  set(link ${root}/${path})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(IS_SYMLINK ${link})
    file(REMOVE ${link})
  endif()
  file(CREATE_LINK ${source} ${link} SYMBOLIC)
endfunction()

#   aviary_layer_headers(<target> <folder> [HIDE <entry>...])
#
# exposes src/<folder> as "<folder>/..." to <target> and everything that links it. A HIDE entry
# stays out (platform/fake is exposed by the fakes' own target).
function(aviary_layer_headers target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HIDE")
  set(source ${PROJECT_SOURCE_DIR}/src/${folder})
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  if(arg_HIDE)
    file(GLOB entries RELATIVE ${source} CONFIGURE_DEPENDS ${source}/*)
    list(REMOVE_ITEM entries ${arg_HIDE})
    foreach(entry IN LISTS entries)
      if(IS_DIRECTORY ${source}/${entry} OR entry MATCHES "\\.h$")
        aviary_header_link(${root} ${folder}/${entry} ${source}/${entry})
      endif()
    endforeach()
  else()
    aviary_header_link(${root} ${folder} ${source})
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
