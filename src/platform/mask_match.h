// File-name masks on systems whose own search takes no wildcards.
#ifndef FOLVANE_MASK_MATCH_H
#define FOLVANE_MASK_MATCH_H

// Tells whether `name` matches `mask`. Letters a-z match A-Z and nothing
// else is folded; '*' matches any run of characters, dots included; '?'
// matches one character other than a dot, and a run of '?' that ends the
// mask or stands just before a dot may also match fewer ("a??.c" matches
// "a.c", not "a.b.c"; "a?c" does not match "a.c"). "*" and "*.*" match every name; a mask
// ending in ".*" also matches the name without an extension ("README.*"
// matches "README"); a mask ending in "." matches only names without a dot.
bool mask_matches(const char *mask, const char *name);

#endif
