"""Intel HEX files as the fault matrix needs them: read into one address map, and a full
application image written from random bytes."""

import random

# Where the board's memories lie in the one address map of HEX files and of `ctl dump`.
APPLICATION = range(0x0800, 0x8000)
BOOT_BLOCK_END = 0x0800
# A read reaches the device ID too, which no HEX file of ferrow holds.
DEVICE_ID = range(0x3FFFFE, 0x400000)
# The memories a host can write, by their names in `ctl dump`.
MEMORIES = {"flash": range(0x000000, 0x008000), "eeprom": range(0xF00000, 0xF00100),
            "id": range(0x200000, 0x200008), "config": range(0x300000, 0x30000E)}


def memory_of(address):
    return next((name for name, where in MEMORIES.items() if address in where), None)


def read_hex(path):
    """The data bytes of an Intel HEX file: {address: value}, addresses of 32 bits."""
    data = {}
    upper = 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith(":"):
                continue
            raw = bytes.fromhex(line[1:])
            count, address, kind = raw[0], (raw[1] << 8) | raw[2], raw[3]
            if kind == 4:
                upper = (raw[4] << 8) | raw[5]
            elif kind == 0:
                for i in range(count):
                    data[(upper << 16) + address + i] = raw[4 + i]
    return data


def record(kind, address, payload):
    body = bytes([len(payload), (address >> 8) & 0xFF, address & 0xFF, kind]) + payload
    return ":%s%02X" % (body.hex().upper(), (-sum(body)) & 0xFF)


def write_full_image(path, seed):
    """Random bytes from 0x0800 to 0x7FFF, 16 a record; returns them as an address map."""
    rng = random.Random(seed)
    data = {a: rng.randrange(256) for a in APPLICATION}
    lines = [record(4, 0, b"\x00\x00")]
    for start in range(APPLICATION.start, APPLICATION.stop, 16):
        lines.append(record(0, start, bytes(data[a] for a in range(start, start + 16))))
    lines.append(record(1, 0, b""))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return data


def runs(data):
    """The address map as runs of consecutive addresses: [(start, bytes)]."""
    result = []
    for address in sorted(data):
        if result and result[-1][0] + len(result[-1][1]) == address:
            result[-1][1].append(data[address])
        else:
            result.append((address, bytearray([data[address]])))
    return [(start, bytes(values)) for start, values in result]
