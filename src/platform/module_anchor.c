/* Gives every shared library at least one translation unit while its own sources are still to come. */
static int module_anchor_unused __attribute__((unused));
