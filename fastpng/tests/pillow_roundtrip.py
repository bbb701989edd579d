"""Decodes the sample PNGs written by our encoder with Pillow and compares the pixels."""
import pathlib
import subprocess
import sys

from PIL import Image


def main() -> int:
    tool, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    subprocess.run([tool, str(folder)], check=True)
    failures = 0
    count = 0
    for line in (folder / "index.txt").read_text().splitlines():
        name, width, height = line.split()
        count += 1
        with Image.open(folder / f"{name}.png") as image:
            image.load()
            ok = (image.mode == "RGB" and image.size == (int(width), int(height))
                  and image.tobytes() == (folder / f"{name}.rgb").read_bytes())
        if not ok:
            print(f"FAIL {name}: Pillow decoded another image")
            failures += 1
    print(f"{count - failures}/{count} images decoded losslessly by Pillow")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
