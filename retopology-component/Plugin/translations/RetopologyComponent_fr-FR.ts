<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>RetopologyComponentRollout</name>
    <message>
        <source>Form</source>
        <translation>Formulaire</translation>
    </message>
    <message>
        <source>Target Size</source>
        <translation>Taille cible</translation>
    </message>
    <message>
        <source>Face Count</source>
        <translation>Nombre de faces</translation>
    </message>
    <message>
        <source>Preprocess Mesh</source>
        <translation>Prétraiter le maillage</translation>
    </message>
    <message>
        <source>Compute</source>
        <translation>Calculer</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Réinitialiser</translation>
    </message>
    <message>
        <source>Symmetry</source>
        <translation>Symétrie</translation>
    </message>
    <message>
        <source>Axis</source>
        <translation>Axe</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Y</source>
        <translation>Y</translation>
    </message>
    <message>
        <source>Z</source>
        <translation>Z</translation>
    </message>
    <message>
        <source>Verrix Settings</source>
        <translation>Paramètres Verrix</translation>
    </message>
    <message>
        <source>Quad Tolerance </source>
        <translation>Tolérance des quads </translation>
    </message>
    <message>
        <source>Subdivision</source>
        <translation>Subdivision</translation>
    </message>
    <message>
        <source>Regularize</source>
        <translation>Régulariser</translation>
    </message>
    <message>
        <source>Anisotropy</source>
        <translation>Anisotropie</translation>
    </message>
    <message>
        <source>Adaptivity</source>
        <translation>Adaptativité</translation>
    </message>
    <message>
        <source>Write Journal File</source>
        <translation>Écrire le fichier journal</translation>
    </message>
    <message>
        <source>Velund Settings</source>
        <translation>Paramètres Velund</translation>
    </message>
    <message>
        <source>Sharp Edges</source>
        <translation>Arêtes vives</translation>
    </message>
    <message>
        <source>Align to Boundaries</source>
        <translation>Aligner sur les bords</translation>
    </message>
    <message>
        <source>Adaptive</source>
        <translation>Adaptatif</translation>
    </message>
    <message>
        <source>Ostara Settings</source>
        <translation>Paramètres Ostara</translation>
    </message>
    <message>
        <source>Pure Quad Mesh</source>
        <translation>Maillage de quads pur</translation>
    </message>
    <message>
        <source>Extrinsic</source>
        <translation>Extrinsèque</translation>
    </message>
    <message>
        <source>Sharp Edges by Angle</source>
        <translation>Arêtes vives par angle</translation>
    </message>
    <message>
        <source>Angle</source>
        <translation>Angle</translation>
    </message>
    <message>
        <source>Smoothing</source>
        <translation>Lissage</translation>
    </message>
    <message>
        <source>Open VDB Settings</source>
        <translation>Paramètres Open VDB</translation>
    </message>
    <message>
        <source>Voxel Size</source>
        <translation>Taille du voxel</translation>
    </message>
    <message>
        <source>Auto Edge</source>
        <translation>Arête automatique</translation>
    </message>
    <message>
        <source>Smoothing Groups</source>
        <translation>Groupes de lissage</translation>
    </message>
    <message>
        <source>Material IDs</source>
        <translation>ID de matériau</translation>
    </message>
    <message>
        <source>UV Channel</source>
        <translation>Canal UV</translation>
    </message>
    <message>
        <source>Boolean Seams</source>
        <translation>Coutures booléennes</translation>
    </message>
    <message>
        <source>Specified Normals</source>
        <translation>Normales spécifiées</translation>
    </message>
    <message>
        <source>Selected Edges</source>
        <translation>Arêtes sélectionnées</translation>
    </message>
    <message>
        <source>By Angle</source>
        <translation>Par angle</translation>
    </message>
    <message>
        <source>Transfer Vertex Colors</source>
        <translation>Transférer les couleurs de sommet</translation>
    </message>
    <message>
        <source>Curves</source>
        <translation>Courbes</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Sortie</translation>
    </message>
    <message>
        <source>Singularities</source>
        <translation>Singularités</translation>
    </message>
    <message>
        <source>Verrix</source>
        <translation>Verrix</translation>
    </message>
    <message>
        <source>Velund</source>
        <translation>Velund</translation>
    </message>
    <message>
        <source>Ostara</source>
        <translation>Ostara</translation>
    </message>
    <message>
        <source>PreProcess</source>
        <translation>Prétraitement</translation>
    </message>
    <message>
        <source>OpenVDB</source>
        <translation>OpenVDB</translation>
    </message>
    <message>
        <source>Original Mesh</source>
        <translation>Maillage d'origine</translation>
    </message>
    <message>
        <source>Remeshed Mesh</source>
        <translation>Maillage remaillé</translation>
    </message>
    <message>
        <source>Retopology Mesh</source>
        <translation>Maillage de retopologie</translation>
    </message>
    <message>
        <source>Reset the retopologized mesh to be identical to the input mesh.</source>
        <translation>Réinitialise le maillage retopologisé pour qu'il soit identique au maillage d'entrée.</translation>
    </message>
    <message>
        <source>Generate the retopologized mesh based upon the present parameter selections.</source>
        <translation>Génère le maillage retopologisé selon les paramètres actuellement choisis.</translation>
    </message>
    <message>
        <source>Set the retopology algorithm to employ.</source>
        <translation>Définit l'algorithme de retopologie à employer.</translation>
    </message>
    <message>
        <source>Desired number of faces for the retopologized mesh.</source>
        <translation>Nombre de faces souhaité pour le maillage retopologisé.</translation>
    </message>
    <message>
        <source>Enable or disable automated remeshing of the input mesh. When enabled, the remeshed mesh will be retopologized, rather than the input mesh.</source>
        <translation>Active ou désactive le remaillage automatique du maillage d'entrée. S'il est activé, c'est le maillage remaillé qui est retopologisé, et non le maillage d'entrée.</translation>
    </message>
    <message>
        <source>Select or deselect the x-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Sélectionne ou désélectionne le plan médian de normale x comme plan de symétrie imposé au maillage de sortie.</translation>
    </message>
    <message>
        <source>Select or deselect the y-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Sélectionne ou désélectionne le plan médian de normale y comme plan de symétrie imposé au maillage de sortie.</translation>
    </message>
    <message>
        <source>Select or deselect the z-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Sélectionne ou désélectionne le plan médian de normale z comme plan de symétrie imposé au maillage de sortie.</translation>
    </message>
    <message>
        <source>The highest acceptable margin of error from the Face Count vs the actual retopologized mesh. Lower values increase computation time.</source>
        <translation>L'écart maximal admis entre le nombre de faces demandé et celui du maillage retopologisé obtenu. Des valeurs plus faibles allongent le calcul.</translation>
    </message>
    <message>
        <source>The ratio of surface points skipped vs sampled by retopologization.  Skipping many points (ratio greater than 1) can decrease calculation time but will greatly diminish the level of detail.</source>
        <translation>Le rapport entre les points de surface ignorés et ceux échantillonnés lors de la retopologie.  Ignorer beaucoup de points (rapport supérieur à 1) peut réduire le temps de calcul, mais diminue fortement le niveau de détail.</translation>
    </message>
    <message>
        <source>The overall face uniformity of the retopologized mesh.  Higher values result in fewer singularities (vertices without 4 connected edges) at the expense of smoothing over fine details. </source>
        <translation>L'uniformité globale des faces du maillage retopologisé.  Des valeurs plus élevées donnent moins de singularités (sommets sans 4 arêtes connectées), au prix du lissage des détails fins.</translation>
    </message>
    <message>
        <source>Adaptivity to the curvature of the original surface.  Lower values cause faces to stretch less and “square up” at the expense of rounding out tight curves.  </source>
        <translation>L'adaptation à la courbure de la surface d'origine.  Des valeurs plus faibles étirent moins les faces et les rendent plus « carrées », au prix d'arrondir les courbes serrées.</translation>
    </message>
    <message>
        <source>The size and shape of the retopologized faces.  Lower values result in more uniformly sized faces at the expense of rounding out tight curves.</source>
        <translation>La taille et la forme des faces retopologisées.  Des valeurs plus faibles donnent des faces de taille plus uniforme, au prix d'arrondir les courbes serrées.</translation>
    </message>
    <message>
        <source>Enable or disable writing of a journal file containing mesh and Verrix parameter data.</source>
        <translation>Active ou désactive l'écriture d'un fichier journal contenant le maillage et les paramètres de Verrix.</translation>
    </message>
    <message>
        <source>Enable or disable Velund's internal algorithm for hard edge detection.</source>
        <translation>Active ou désactive l'algorithme interne de Velund pour la détection des arêtes vives.</translation>
    </message>
    <message>
        <source>When checked, the algorithm attempts to preserve the boundary geometry of the input mesh.</source>
        <translation>Si cette option est cochée, l'algorithme tente de préserver la géométrie des bords du maillage d'entrée.</translation>
    </message>
    <message>
        <source>When checked, a non-uniform local spatial step is employed to improve geometric fidelity at a given target face count.</source>
        <translation>Si cette option est cochée, un pas spatial local non uniforme est employé pour améliorer la fidélité géométrique à nombre de faces cible donné.</translation>
    </message>
    <message>
        <source>When checked, Ostara is forced to generate a pure quad mesh, rather than a quad-dominant mesh.</source>
        <translation>Si cette option est cochée, Ostara est contraint de générer un maillage entièrement en quads plutôt qu'un maillage à dominante de quads.</translation>
    </message>
    <message>
        <source>Toggle between extrinsic and intrinsic smoothness metrics.</source>
        <translation>Bascule entre les mesures de lissé extrinsèque et intrinsèque.</translation>
    </message>
    <message>
        <source>Enable or disable Ostara's internal algorithm for hard edge detection, based upon the specified edge angle.</source>
        <translation>Active ou désactive l'algorithme interne d'Ostara pour la détection des arêtes vives, selon l'angle d'arête indiqué.</translation>
    </message>
    <message>
        <source>Set the angle above which hard edges will be detected.</source>
        <translation>Définit l'angle au-delà duquel les arêtes vives sont détectées.</translation>
    </message>
    <message>
        <source>Number of smoothing iterations to apply to the output mesh.</source>
        <translation>Nombre d'itérations de lissage à appliquer au maillage de sortie.</translation>
    </message>
    <message>
        <source>The voxel resolution used to arrive at the final mesh.  Smaller voxels result in a more detailed result at the expense of slower computation time and more RAM usage</source>
        <translation>La résolution en voxels utilisée pour obtenir le maillage final.  Des voxels plus petits donnent un résultat plus détaillé, au prix d'un calcul plus lent et d'une plus grande consommation de mémoire vive</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face smoothing groups.</source>
        <translation>Active ou désactive l'utilisation d'arêtes vives selon les groupes de lissage des faces adjacentes.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face material IDs.</source>
        <translation>Active ou désactive l'utilisation d'arêtes vives selon les ID de matériau des faces adjacentes.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon UV seams in the specified map.</source>
        <translation>Active ou désactive l'utilisation d'arêtes vives selon les coutures UV du canal de mappage indiqué.</translation>
    </message>
    <message>
        <source>Set the map channel index from which UV seams are to be taken.</source>
        <translation>Définit l'indice du canal de mappage dont les coutures UV sont prises.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon seams of an underlying Boolean object.</source>
        <translation>Active ou désactive l'utilisation d'arêtes vives selon les coutures d'un objet booléen sous-jacent.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon discontinuities in specified vertex normals between adjacent faces.</source>
        <translation>Active ou désactive l'utilisation d'arêtes vives selon les discontinuités des normales de sommet spécifiées entre faces adjacentes.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the edge selection on the input mesh.</source>
        <translation>Active ou désactive l'utilisation d'arêtes vives selon la sélection d'arêtes du maillage d'entrée.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the specified angle tolerance between adjacent face normals.</source>
        <translation>Active ou désactive l'utilisation d'arêtes vives selon la tolérance d'angle indiquée entre les normales des faces adjacentes.</translation>
    </message>
    <message>
        <source>Transfer alpha, shading, and standard vertex colors</source>
        <translation>Transférer l'alpha, l'ombrage et les couleurs de sommet standard</translation>
    </message>
    <message>
        <source>Enable or disable use of manually-defined constraint curves.</source>
        <translation>Active ou désactive l'utilisation de courbes de contrainte définies manuellement.</translation>
    </message>
    <message>
        <source>Select the mesh to pass up the modifier stack.</source>
        <translation>Sélectionne le maillage transmis vers le haut de la pile de modificateurs.</translation>
    </message>
    <message>
        <source>Enable or disable display of manually-defined constraint curves.</source>
        <translation>Active ou désactive l'affichage des courbes de contrainte définies manuellement.</translation>
    </message>
    <message>
        <source>Enable or disable display of singular vertices.</source>
        <translation>Active ou désactive l'affichage des sommets singuliers.</translation>
    </message>
</context>
</TS>
