// Splitting the MS-DOS command tail into arguments.
#ifndef FOLVANE_DOS_COMMAND_LINE_H
#define FOLVANE_DOS_COMMAND_LINE_H

// Splits `text` (ended by a zero byte) in place into arguments and stores a
// pointer to each, in order, in `args`, at most `capacity` of them. Spaces
// and tabs separate arguments; double quotes group what they enclose,
// separators included, and are removed (`""` is an empty argument); every
// other character, the backslash and the wildcards included, is taken as it
// stands. Returns the number of arguments stored.
int split_command_line(char *text, char **args, int capacity);

#endif
