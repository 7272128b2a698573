// Rejoue sans libFuzzer les entrées enregistrées d'une cible de fuzzing : chaque fichier
// des dossiers donnés (fichiers cachés exceptés) passe une fois par la cible, dans l'ordre
// des noms. Une cible qui trouve une faute s'arrête (abort) : le nom de l'entrée en cours
// est alors écrit sur le flux d'erreur. Statut 0 quand toutes sont passées, 1 sans entrée.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

std::string enCours;

void signalerEntree(int signal) {
    const char avant[] = "rejeu: entrée en faute : ";
    (void)!write(STDERR_FILENO, avant, sizeof avant - 1);
    (void)!write(STDERR_FILENO, enCours.data(), enCours.size());
    (void)!write(STDERR_FILENO, "\n", 1);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> entrees;
    for (int i = 1; i < argc; ++i) {
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(argv[i])) {
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') {
                entrees.push_back(e.path());
            }
        }
    }
    std::sort(entrees.begin(), entrees.end());
    if (entrees.empty()) {
        std::fputs("rejeu: aucune entrée\n", stderr);
        return 1;
    }
    std::signal(SIGABRT, signalerEntree);
    for (const fs::path &p : entrees) {
        enCours = p.string();
        std::ifstream f(p, std::ios::binary);
        const std::vector<char> octets((std::istreambuf_iterator<char>(f)),
                                       std::istreambuf_iterator<char>());
        std::vector<std::uint8_t> donnees(octets.begin(), octets.end());
        (void)LLVMFuzzerTestOneInput(donnees.data(), donnees.size());
    }
    std::printf("rejeu: %zu entrées rejouées sans faute\n", entrees.size());
    return 0;
}
