# Writes the search page's files into a C++ source as raw strings, so that pelmora carries
# them and the page needs no build step of its own.
#   cmake -DOUT=search_page_files.cpp -DHTML=index.html -DJS=lookup.js -P embed.cmake
file(READ ${HTML} html)
file(READ ${JS} js)
file(WRITE ${OUT} "// Made from pelmora/page/index.html and lookup.js when pelmora is built.\n"
  "extern const char* const SEARCH_PAGE_HTML;\nextern const char* const SEARCH_PAGE_JS;\n"
  "const char* const SEARCH_PAGE_HTML = R\"PELMORA_PAGE(${html})PELMORA_PAGE\";\n"
  "const char* const SEARCH_PAGE_JS = R\"PELMORA_PAGE(${js})PELMORA_PAGE\";\n")
