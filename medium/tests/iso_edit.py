#!/usr/bin/env python3
"""Edits the bytes of a disc image as damage would, for the check's tests.

  iso_edit.py tree IMAGE joliet|rock        every path with its extent
  iso_edit.py clear-joliet IMAGE            the Joliet descriptor zeroed
  iso_edit.py repoint IMAGE TREE PATH OTHER PATH's record given OTHER's data
  iso_edit.py add IMAGE NAME OTHER          NAME at the top of the ISO 9660
                                            and Rock Ridge tree only, with
                                            OTHER's data
  iso_edit.py loop IMAGE TREE FOLDER        FOLDER's record leads back to
                                            the top folder
  iso_edit.py self IMAGE TREE FOLDER        FOLDER's record leads to its
                                            parent, which holds it
  iso_edit.py deep IMAGE TREE FOLDER N      FOLDER becomes a chain of N
                                            nested folders, added at the end
  iso_edit.py wide IMAGE TREE FOLDER N      FOLDER becomes one holding N
                                            files, added at the end
  iso_edit.py fuzz IMAGE OUT SEED           OUT: IMAGE with a few random
                                            bytes in its descriptors, path
                                            tables or folders

TREE is joliet (the Joliet tree) or rock (the ISO 9660 tree, whose Rock
Ridge names are read). Only what this builder's images hold is handled:
2048-byte blocks, names in one record.
"""
import random
import struct
import sys

BLOCK = 2048


def le32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def both32(value):
    return struct.pack("<I", value) + struct.pack(">I", value)


class Image:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = bytearray(f.read())

    def save(self, path=None):
        with open(path or self.path, "wb") as f:
            f.write(self.data)

    def descriptor(self, tree):
        """The block of the tree's volume descriptor."""
        for block in range(16, 32):
            d = self.data[block * BLOCK:(block + 1) * BLOCK]
            if d[1:6] != b"CD001" or d[0] == 255:
                break
            if tree == "rock" and d[0] == 1:
                return block
            if tree == "joliet" and d[0] == 2 and d[88:90] == b"%/":
                return block
        sys.exit("no %s descriptor" % tree)

    def root(self, tree):
        """The offset of the top folder's record in its descriptor."""
        return self.descriptor(tree) * BLOCK + 156

    def records(self, lba, size):
        """The offsets of a folder's records, "." and ".." left out."""
        start, end = lba * BLOCK, lba * BLOCK + size
        offset, seen = start, 0
        while offset < end:
            length = self.data[offset]
            if length == 0:
                offset = (offset // BLOCK + 1) * BLOCK
                continue
            if seen >= 2:
                yield offset
            seen += 1
            offset += length

    def name(self, offset, tree):
        length = self.data[offset + 32]
        raw = bytes(self.data[offset + 33:offset + 33 + length])
        if tree == "joliet":
            text = raw.decode("utf-16-be")
        else:
            text = self.rock_name(offset) or raw.decode("latin-1")
        return text.split(";")[0]

    def rock_name(self, offset):
        length = self.data[offset]
        name_length = self.data[offset + 32]
        su = 33 + name_length + (1 - name_length % 2)
        area = self.data[offset + su:offset + length]
        i, name = 0, ""
        while i + 4 <= len(area):
            size = area[i + 2]
            if size < 4:
                break
            if area[i:i + 2] == b"NM":
                name += bytes(area[i + 5:i + size]).decode("utf-8")
            i += size
        return name

    def walk(self, tree):
        """{path: record offset} for every entry of the tree."""
        found = {}
        pending = [("", self.root(tree))]
        while pending:
            prefix, folder = pending.pop()
            for offset in self.records(le32(self.data, folder + 2), le32(self.data, folder + 10)):
                path = prefix + self.name(offset, tree)
                found[path] = offset
                if self.data[offset + 25] & 2:
                    pending.append((path + "/", offset))
        return found

    def find(self, tree, path):
        if path == "":
            return self.root(tree)
        found = self.walk(tree)
        if path not in found:
            sys.exit("%s: not in the %s tree" % (path, tree))
        return found[path]

    def point(self, offset, lba, size):
        self.data[offset + 2:offset + 10] = both32(lba)
        self.data[offset + 10:offset + 18] = both32(size)

    def append_blocks(self, blocks):
        """Blocks added at the image's end, before nothing: their first LBA.
        The volume's size grows with them."""
        first = len(self.data) // BLOCK
        for block in blocks:
            self.data += block.ljust(BLOCK, b"\0")
        total = len(self.data) // BLOCK
        for tree in ("rock", "joliet"):
            d = self.descriptor(tree) * BLOCK
            self.data[d + 80:d + 88] = both32(total)
        return first


def record(name, lba, size, flags, su=b""):
    """One directory record: `name` as it is stored."""
    pad = b"" if len(name) % 2 else b"\0"
    length = 33 + len(name) + len(pad) + len(su)
    if length % 2:
        su += b"\0"
        length += 1
    return (bytes([length, 0]) + both32(lba) + both32(size) + bytes(7) + bytes([flags, 0, 0]) +
            struct.pack("<H", 1) + struct.pack(">H", 1) + bytes([len(name)]) + name + pad + su)


def stored_name(name, tree):
    return name.encode("utf-16-be") if tree == "joliet" else name.upper().encode("ascii")


def rock_su(name, directory):
    mode = (0o40555 if directory else 0o100444)
    px = b"PX" + bytes([36, 1]) + both32(mode) + both32(1) + both32(0) + both32(0)
    encoded = name.encode("utf-8")
    return px + b"NM" + bytes([5 + len(encoded), 1, 0]) + encoded


def folder_block(lba, parent_lba, entries, tree):
    """A folder of one block: "." and "..", then `entries` (name, lba, size, flags)."""
    body = record(b"\0", lba, BLOCK, 2) + record(b"\1", parent_lba, BLOCK, 2)
    for name, child_lba, size, flags in entries:
        su = rock_su(name, flags & 2) if tree == "rock" else b""
        body += record(stored_name(name, tree), child_lba, size, flags, su)
    assert len(body) <= BLOCK, "a folder of more than one block"
    return body


def main(argv):
    command, image = argv[1], Image(argv[2])
    if command == "tree":
        tree = argv[3]
        for path, offset in sorted(image.walk(tree).items()):
            print(path, le32(image.data, offset + 2), le32(image.data, offset + 10))
        return
    if command == "clear-joliet":
        block = image.descriptor("joliet")
        image.data[block * BLOCK:(block + 1) * BLOCK] = bytes(BLOCK)
    elif command == "repoint":
        tree, path, other = argv[3:6]
        source = image.find(tree, other)
        image.point(image.find(tree, path), le32(image.data, source + 2), le32(image.data, source + 10))
    elif command == "add":
        name, other = argv[3:5]
        source = image.find("rock", other)
        root = image.root("rock")
        lba, size = le32(image.data, root + 2), le32(image.data, root + 10)
        offsets = list(image.records(lba, size))
        end = offsets[-1] + image.data[offsets[-1]]
        new = record(stored_name(name, "rock"), le32(image.data, source + 2), le32(image.data, source + 10), 0,
                     rock_su(name, False))
        if end // BLOCK != (end + len(new) - 1) // BLOCK or end + len(new) > lba * BLOCK + size:
            sys.exit("no room in the top folder's block")
        image.data[end:end + len(new)] = new
    elif command in ("loop", "self"):
        tree, folder = argv[3:5]
        target = image.root(tree) if command == "loop" else image.find(tree, folder.rpartition("/")[0])
        image.point(image.find(tree, folder), le32(image.data, target + 2), le32(image.data, target + 10))
    elif command == "deep":
        tree, folder, count = argv[3], argv[4], int(argv[5])
        first = len(image.data) // BLOCK
        blocks = []
        for i in range(count):
            lba = first + i
            child = [("d", lba + 1, BLOCK, 2)] if i + 1 < count else []
            blocks.append(folder_block(lba, lba - 1 if i else first, child, tree))
        image.point(image.find(tree, folder), image.append_blocks(blocks), BLOCK)
    elif command == "wide":
        tree, folder, count = argv[3], argv[4], int(argv[5])
        target = image.find(tree, "instalar.exe")
        lba, size = le32(image.data, target + 2), le32(image.data, target + 10)
        first = len(image.data) // BLOCK
        body = bytearray(folder_block(first, first, [], tree))
        for i in range(count):
            name = "f%07d" % i
            su = rock_su(name, False) if tree == "rock" else b""
            new = record(stored_name(name, tree), lba, size, 0, su)
            if len(body) // BLOCK != (len(body) + len(new) - 1) // BLOCK:
                body += bytes(BLOCK - len(body) % BLOCK)
            body += new
        body += bytes(-len(body) % BLOCK)
        body[10:18] = both32(len(body))  # "." gives the folder's size
        blocks = [body[i:i + BLOCK] for i in range(0, len(body), BLOCK)]
        image.point(image.find(tree, folder), image.append_blocks(blocks), len(body))
    elif command == "fuzz":
        out, seed = argv[3], int(argv[4])
        fuzz(image, random.Random(seed))
        image.save(out)
        return
    else:
        sys.exit(__doc__)
    image.save()


def fuzz(image, rng):
    """A few bytes changed, in the parts a reader of the trees goes by."""
    areas = [(16 * BLOCK, 19 * BLOCK)]
    for tree in ("rock", "joliet"):
        d = image.descriptor(tree) * BLOCK
        table_size = le32(image.data, d + 132)
        for at in (le32(image.data, d + 140), struct.unpack_from(">I", image.data, d + 148)[0]):
            areas.append((at * BLOCK, at * BLOCK + table_size))
        folders = [image.root(tree)] + [o for o in image.walk(tree).values() if image.data[o + 25] & 2]
        for folder in folders:
            lba = le32(image.data, folder + 2)
            areas.append((lba * BLOCK, lba * BLOCK + le32(image.data, folder + 10)))
    for _ in range(rng.choice([1, 1, 2, 3, 8])):
        start, end = rng.choice(areas)
        at = rng.randrange(start, end)
        kind = rng.random()
        if kind < 0.5:
            image.data[at] = rng.randrange(256)
        elif kind < 0.8:
            image.data[at] ^= 1 << rng.randrange(8)
        else:
            # A plausible number: a block or a size of the image's own.
            value = rng.choice([0, 1, 16, 17, 18, 19, 0xFFFFFFFF, rng.randrange(len(image.data) // BLOCK)])
            at = min(at, len(image.data) - 4)
            image.data[at:at + 4] = struct.pack(rng.choice(["<I", ">I"]), value)


if __name__ == "__main__":
    main(sys.argv)
