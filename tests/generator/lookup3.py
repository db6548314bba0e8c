"""The lookup3 hash ("hashlittle") of the format: dense storage hashes names
with it (initval 0), and version-2 structures carry it as their checksum."""

_MASK = 0xFFFFFFFF


def _rot(x, k):
    return ((x << k) | (x >> (32 - k))) & _MASK


def lookup3(data, initval=0):
    """The lookup3 hash ("hashlittle") of bytes, as dense storage hashes
    names (initval 0)."""
    a = b = c = (0xDEADBEEF + len(data) + initval) & _MASK
    pos, left = 0, len(data)

    def word(at, count):
        return int.from_bytes(data[at:at + min(count, 4)], "little")

    while left > 12:
        a, b, c = (a + word(pos, 4)) & _MASK, (b + word(pos + 4, 4)) & _MASK, (c + word(pos + 8, 4)) & _MASK
        a = (a - c) & _MASK; a ^= _rot(c, 4); c = (c + b) & _MASK
        b = (b - a) & _MASK; b ^= _rot(a, 6); a = (a + c) & _MASK
        c = (c - b) & _MASK; c ^= _rot(b, 8); b = (b + a) & _MASK
        a = (a - c) & _MASK; a ^= _rot(c, 16); c = (c + b) & _MASK
        b = (b - a) & _MASK; b ^= _rot(a, 19); a = (a + c) & _MASK
        c = (c - b) & _MASK; c ^= _rot(b, 4); b = (b + a) & _MASK
        pos, left = pos + 12, left - 12
    if left == 0:
        return c
    a = (a + word(pos, left)) & _MASK
    if left > 4:
        b = (b + word(pos + 4, left - 4)) & _MASK
    if left > 8:
        c = (c + word(pos + 8, left - 8)) & _MASK
    c ^= b; c = (c - _rot(b, 14)) & _MASK
    a ^= c; a = (a - _rot(c, 11)) & _MASK
    b ^= a; b = (b - _rot(a, 25)) & _MASK
    c ^= b; c = (c - _rot(b, 16)) & _MASK
    a ^= c; a = (a - _rot(c, 4)) & _MASK
    b ^= a; b = (b - _rot(a, 14)) & _MASK
    c ^= b; c = (c - _rot(b, 24)) & _MASK
    return c
