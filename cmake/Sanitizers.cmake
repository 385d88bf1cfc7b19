# Applies TAVREL_SANITIZE to everything built below (compile and link).
if(TAVREL_SANITIZE)
  add_compile_options(-fsanitize=${TAVREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TAVREL_SANITIZE})
endif()
