# Every executable carries a version-information block laid out as the
# Windows version resource, in its own ELF section ".sonavi_version", made
# from the project version at build time by sonavi-verinfo-gen.
function(sonavi_embed_version target description)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.cpp)
  get_target_property(outname ${target} OUTPUT_NAME)
  if(NOT outname)
    set(outname ${target})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND sonavi-verinfo-gen
            --version ${PROJECT_VERSION}
            --product ${PROJECT_NAME}
            --description "${description}"
            --internal-name ${outname}
            --output ${out}
    DEPENDS sonavi-verinfo-gen
    COMMENT "Version block for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
