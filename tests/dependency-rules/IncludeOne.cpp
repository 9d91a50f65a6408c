// One include, named by the build: compiles only when the target may see that header.
#include QUILLMAR_RULE_HEADER
