"""The python peer: count the whitespace-separated words of a file with
collections.Counter and print how many distinct words there are."""
import collections
import sys

with open(sys.argv[1], "rb") as f:
    counts = collections.Counter(f.read().split())
print(len(counts))
