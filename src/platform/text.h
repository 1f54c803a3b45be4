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

// A control character (0x01-0x1F, 0x7F), which a name shown to people
// could use to rewrite the terminal or break a line.
inline bool is_control_char(char c)
{
    return (unsigned char)c < 0x20 || c == 0x7F;
}

// How a name's byte is shown: a control character as '?'.
inline char shown_char(char c)
{
    return is_control_char(c) ? '?' : c;
}

// "." and "..", the entries a directory holds for itself and its parent.
inline bool is_dot_entry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

#endif
