"""The python intelhex side of the peer tests.

dump FILE        print every byte of an Intel HEX file as "ADDRESS BYTE" (hexadecimal), one a line
write DUMP OUT   write the bytes of such a dump as an Intel HEX file
"""
import sys

from intelhex import IntelHex


def main():
    if sys.argv[1] == "dump":
        ih = IntelHex(sys.argv[2])
        for address in ih.addresses():
            print("%08X %02X" % (address, ih[address]))
    elif sys.argv[1] == "write":
        ih = IntelHex()
        with open(sys.argv[2]) as dump:
            for line in dump:
                address, value = line.split()
                ih[int(address, 16)] = int(value, 16)
        ih.write_hex_file(sys.argv[3])
    else:
        sys.exit(2)


main()
