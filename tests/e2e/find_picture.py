#!/usr/bin/env python3
"""Finds a picture, pixel for pixel, inside a screen's picture.

usage: find_picture.py SCREEN PICTURE
Prints the position of PICTURE's top left corner in SCREEN as "X Y" and
succeeds if SCREEN holds PICTURE unchanged; fails otherwise.
"""
import subprocess
import sys


def pixels(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True)
    width, height = (int(n) for n in size.stdout.split())
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return width, height, [data[row * width * 3:(row + 1) * width * 3] for row in range(height)]


def find(screen, picture):
    _, screen_height, screen_rows = screen
    _, height, rows = picture
    for top in range(screen_height - height + 1):
        at = screen_rows[top].find(rows[0])
        while at >= 0:
            if at % 3 == 0 and all(screen_rows[top + y][at:at + len(rows[y])] == rows[y] for y in range(height)):
                return at // 3, top
            at = screen_rows[top].find(rows[0], at + 1)
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    found = find(pixels(sys.argv[1]), pixels(sys.argv[2]))
    if not found:
        sys.exit(1)
    print("%d %d" % found)


main()
