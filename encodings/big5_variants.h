// The Big5 family: one line per variant. Its modules (with UTF-8 and UCS-2LE
// both ways), its names in the loader and icvconv, its registration with the
// host's iconv and the detector's candidates all follow from this list;
// cmake/icv_variants.cmake reads the same lines.
//
//   X(id, "NAME", "GCONV", "ALIAS", ...)
// id: the C name of its descriptor and tables (<id>_desc, <id>_unicode_tab,
// unicode_<id>_tab). NAME: the name icvconv lists. GCONV: the name under
// which the bridge offers it to glibc's iconv, "" where glibc has the
// variant under its own names already (a bridge never shadows one of them).
// ALIAS: the other names a user may give, compared ignoring case.
#pragma once

#define ICV_BIG5_VARIANTS(X)                                       \
    X(big5p, "BIG5+", "BIG5PLUS", "BIG5PLUS", "BIG5P")             \
    X(big5, "BIG5", "", "BIG5-ETEN", "BIG-5", "CN-BIG5")           \
    X(cp950, "CP950", "WINDOWS-950", "WINDOWS-950", "MS950")       \
    X(big5hkscs, "BIG5-HKSCS", "", "BIG5HKSCS", "HKSCS")           \
    X(big5_2003, "BIG5-2003", "BIG5-2003", "BIG52003")             \
    X(big5uao, "BIG5-UAO", "BIG5-UAO", "UAO", "BIG5UAO")
