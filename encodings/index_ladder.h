// Spells out the initializer of a 65,536-entry array as f(0x0000), f(0x0001),
// ..., f(0xFFFF), so that an index can be computed at compile time from the
// one copy of a mapping table (f a constexpr function of the position)
// instead of being committed as a second copy of the data. Each argument is
// one literal, made by pasting hex digits, which keeps compile time low.
#pragma once

#define ICV_LADDER16(f, p)                                                                                      \
    f(p##0), f(p##1), f(p##2), f(p##3), f(p##4), f(p##5), f(p##6), f(p##7), f(p##8), f(p##9), f(p##A), f(p##B), \
        f(p##C), f(p##D), f(p##E), f(p##F)
#define ICV_LADDER256(f, p)                                                                                            \
    ICV_LADDER16(f, p##0), ICV_LADDER16(f, p##1), ICV_LADDER16(f, p##2), ICV_LADDER16(f, p##3), ICV_LADDER16(f, p##4), \
        ICV_LADDER16(f, p##5), ICV_LADDER16(f, p##6), ICV_LADDER16(f, p##7), ICV_LADDER16(f, p##8),                    \
        ICV_LADDER16(f, p##9), ICV_LADDER16(f, p##A), ICV_LADDER16(f, p##B), ICV_LADDER16(f, p##C),                    \
        ICV_LADDER16(f, p##D), ICV_LADDER16(f, p##E), ICV_LADDER16(f, p##F)
#define ICV_LADDER4096(f, p)                                                                            \
    ICV_LADDER256(f, p##0), ICV_LADDER256(f, p##1), ICV_LADDER256(f, p##2), ICV_LADDER256(f, p##3),     \
        ICV_LADDER256(f, p##4), ICV_LADDER256(f, p##5), ICV_LADDER256(f, p##6), ICV_LADDER256(f, p##7), \
        ICV_LADDER256(f, p##8), ICV_LADDER256(f, p##9), ICV_LADDER256(f, p##A), ICV_LADDER256(f, p##B), \
        ICV_LADDER256(f, p##C), ICV_LADDER256(f, p##D), ICV_LADDER256(f, p##E), ICV_LADDER256(f, p##F)
#define ICV_LADDER65536(f)                                                                              \
    ICV_LADDER4096(f, 0x0), ICV_LADDER4096(f, 0x1), ICV_LADDER4096(f, 0x2), ICV_LADDER4096(f, 0x3),     \
        ICV_LADDER4096(f, 0x4), ICV_LADDER4096(f, 0x5), ICV_LADDER4096(f, 0x6), ICV_LADDER4096(f, 0x7), \
        ICV_LADDER4096(f, 0x8), ICV_LADDER4096(f, 0x9), ICV_LADDER4096(f, 0xA), ICV_LADDER4096(f, 0xB), \
        ICV_LADDER4096(f, 0xC), ICV_LADDER4096(f, 0xD), ICV_LADDER4096(f, 0xE), ICV_LADDER4096(f, 0xF)
