// The mark of a folder of this program's own among the temporary files (a
// private folder of copies, the folder the runs share): a file of this name
// in it. The watch never walks into a folder that carries it.
#pragma once

const char OWNER_FILE[] = ".tarnwhistle-owner";
