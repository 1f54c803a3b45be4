// The text rules every room shares. Texts are bytes ended by a zero byte;
// case folding changes the letters a-z and nothing else, as DOS folds names.
#ifndef FOLVANE_TEXT_H
#define FOLVANE_TEXT_H

inline unsigned text_length(const char *text)
{
    unsigned n = 0;
    while (text[n])
        n++;
    return n;
}

inline char fold_letter(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// "." and "..", the entries a directory holds for itself and its parent.
inline bool is_dot_entry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

#endif
