# Embeds the built web interface (web/dist) into the binary as a table of
# (path, content type, bytes). Without Node.js or with VENNICK_WEB=OFF the
# placeholder page under web/placeholder is embedded instead.
set(VENNICK_BUNDLE_CC ${CMAKE_BINARY_DIR}/generated/web_bundle.cc)
set(web_dir ${PROJECT_SOURCE_DIR}/web)
if(VENNICK_WEB AND EXISTS ${web_dir}/package.json)
  file(GLOB_RECURSE web_inputs CONFIGURE_DEPENDS ${web_dir}/src/* ${web_dir}/index.html
       ${web_dir}/package.json ${web_dir}/vite.config.js)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/web-dist.stamp
    COMMAND ${CMAKE_COMMAND} -E env --unset=NODE_OPTIONS sh ${PROJECT_SOURCE_DIR}/scripts/build-web.sh ${web_dir} ${CMAKE_BINARY_DIR}/web-dist
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web-dist.stamp
    DEPENDS ${web_inputs}
    COMMENT "Building the web interface")
  set(bundle_root ${CMAKE_BINARY_DIR}/web-dist)
  set(bundle_dep ${CMAKE_BINARY_DIR}/web-dist.stamp)
else()
  set(bundle_root ${web_dir}/placeholder)
  file(GLOB_RECURSE bundle_dep CONFIGURE_DEPENDS ${web_dir}/placeholder/*)
endif()
add_custom_command(
  OUTPUT ${VENNICK_BUNDLE_CC}
  COMMAND ${CMAKE_COMMAND} -DROOT=${bundle_root} -DOUT=${VENNICK_BUNDLE_CC}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${bundle_dep} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding the web bundle")
