<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>Sanitar</name>
    <message>
        <source>'node' argument cannot be null</source>
        <translation>L'argument 'node' ne peut pas être nul</translation>
    </message>
    <message>
        <source>Invalid object state</source>
        <translation>État d'objet non valide</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject</source>
        <translation>Impossible de convertir l'objet en TriObject ou PolyObject</translation>
    </message>
    <message>
        <source>Failed to validate mesh</source>
        <translation>Échec de la validation du maillage</translation>
    </message>
    <message>
        <source>Cannot repair when modifiers are present</source>
        <translation>Réparation impossible en présence de modificateurs</translation>
    </message>
    <message>
        <source>'%1' must be a finite number</source>
        <translation>'%1' doit être un nombre fini</translation>
    </message>
    <message>
        <source>'%1' must not be negative</source>
        <translation>'%1' ne doit pas être négatif</translation>
    </message>
    <message>
        <source>Failed to validate mesh&#xa;</source>
        <translation>Échec de la validation du maillage&#xa;</translation>
    </message>
    <message>
        <source>Failed to repair mesh&#xa;</source>
        <translation>Échec de la réparation du maillage&#xa;</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject&#xa;</source>
        <translation>Impossible de convertir l'objet en TriObject ou PolyObject&#xa;</translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid channel(s)!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n canal non valide !&#xa;</numerusform>
            <numerusform>Le maillage contient %n canaux non valides !&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid vertice(s)!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n sommet non valide !&#xa;</numerusform>
            <numerusform>Le maillage contient %n sommets non valides !&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with duplicate vertex indices!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n face avec des indices de sommet en double !&#xa;</numerusform>
            <numerusform>Le maillage contient %n faces avec des indices de sommet en double !&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with invalid vertex indices!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n face avec des indices de sommet non valides !&#xa;</numerusform>
            <numerusform>Le maillage contient %n faces avec des indices de sommet non valides !&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with coincident vertices!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n face avec des sommets confondus !&#xa;</numerusform>
            <numerusform>Le maillage contient %n faces avec des sommets confondus !&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n isolated vertice(s)!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n sommet isolé !&#xa;</numerusform>
            <numerusform>Le maillage contient %n sommets isolés !&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold vertice(s)!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n sommet non manifold !&#xa;</numerusform>
            <numerusform>Le maillage contient %n sommets non manifold !&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold edge(s)!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n arête non manifold !&#xa;</numerusform>
            <numerusform>Le maillage contient %n arêtes non manifold !&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-planar face(s)!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n face non plane !&#xa;</numerusform>
            <numerusform>Le maillage contient %n faces non planes !&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n self-intersecting faces!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n face auto-sécante !&#xa;</numerusform>
            <numerusform>Le maillage contient %n faces auto-sécantes !&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n small face(s)!&#xa;</source>
        <translation>
            <numerusform>Le maillage contient %n petite face !&#xa;</numerusform>
            <numerusform>Le maillage contient %n petites faces !&#xa;</numerusform>
        </translation>
    </message>
    <message>
        <source>Mesh repair is disabled for modified objects. If you would like to repair the identified defects, please collapse the modifier stack for the selected node.&#xa;</source>
        <translation>La réparation du maillage est désactivée pour les objets modifiés. Pour réparer les défauts trouvés, réduisez la pile de modificateurs du nœud sélectionné.&#xa;</translation>
    </message>
    <message>
        <source>*** Mesh has changed ***&#xa;</source>
        <translation>*** Le maillage a changé ***&#xa;</translation>
    </message>
</context>
<context>
    <name>SanitarRollup</name>
    <message>
        <source>Form</source>
        <translation>Formulaire</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Effacer</translation>
    </message>
    <message>
        <source>Pick Node</source>
        <translation>Choisir un nœud</translation>
    </message>
    <message>
        <source>Validate</source>
        <translation>Valider</translation>
    </message>
    <message>
        <source>Repair Mesh</source>
        <translation>Réparer le maillage</translation>
    </message>
</context>
<context>
    <name>MeshCleanerRollup</name>
    <message>
        <source>Form</source>
        <translation>Formulaire</translation>
    </message>
    <message>
        <source>Detect Problems</source>
        <translation>Détecter les problèmes</translation>
    </message>
    <message>
        <source>Repair Selected</source>
        <translation>Réparer la sélection</translation>
    </message>
    <message>
        <source>Degenerate Edges</source>
        <translation>Arêtes dégénérées</translation>
    </message>
    <message>
        <source>Degenerate Faces</source>
        <translation>Faces dégénérées</translation>
    </message>
    <message>
        <source>Holes</source>
        <translation>Trous</translation>
    </message>
    <message>
        <source>Zero Area UV</source>
        <translation>UV d'aire nulle</translation>
    </message>
    <message>
        <source>Non-Manifold</source>
        <translation>Non manifold</translation>
    </message>
    <message>
        <source>Self Intersection</source>
        <translation>Auto-intersection</translation>
    </message>
    <message>
        <source>Non Planar Faces</source>
        <translation>Faces non planes</translation>
    </message>
    <message>
        <source>Isolated Vertices</source>
        <translation>Sommets isolés</translation>
    </message>
</context>
</TS>
