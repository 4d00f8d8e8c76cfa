<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>Sanitar</name>
    <message>
        <source>'node' argument cannot be null</source>
        <translation>O argumento 'node' não pode ser nulo</translation>
    </message>
    <message>
        <source>Invalid object state</source>
        <translation>Estado de objeto inválido</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject</source>
        <translation>Não foi possível converter o objeto em TriObject ou PolyObject</translation>
    </message>
    <message>
        <source>Failed to validate mesh</source>
        <translation>Falha ao validar a malha</translation>
    </message>
    <message>
        <source>Cannot repair when modifiers are present</source>
        <translation>Não é possível reparar com modificadores presentes</translation>
    </message>
    <message>
        <source>'%1' must be a finite number</source>
        <translation>'%1' deve ser um número finito</translation>
    </message>
    <message>
        <source>'%1' must not be negative</source>
        <translation>'%1' não pode ser negativo</translation>
    </message>
    <message>
        <source>Failed to validate mesh&#xa;</source>
        <translation>Falha ao validar a malha&#xa;</translation>
    </message>
    <message>
        <source>Failed to repair mesh&#xa;</source>
        <translation>Falha ao reparar a malha&#xa;</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject&#xa;</source>
        <translation>Não foi possível converter o objeto em TriObject ou PolyObject&#xa;</translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid channel(s)!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n canal inválido!&#xa;</numerusform>
            <numerusform>A malha contém %n canais inválidos!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid vertice(s)!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n vértice inválido!&#xa;</numerusform>
            <numerusform>A malha contém %n vértices inválidos!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with duplicate vertex indices!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n face com índices de vértice duplicados!&#xa;</numerusform>
            <numerusform>A malha contém %n faces com índices de vértice duplicados!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with invalid vertex indices!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n face com índices de vértice inválidos!&#xa;</numerusform>
            <numerusform>A malha contém %n faces com índices de vértice inválidos!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with coincident vertices!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n face com vértices coincidentes!&#xa;</numerusform>
            <numerusform>A malha contém %n faces com vértices coincidentes!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n isolated vertice(s)!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n vértice isolado!&#xa;</numerusform>
            <numerusform>A malha contém %n vértices isolados!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold vertice(s)!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n vértice não manifold!&#xa;</numerusform>
            <numerusform>A malha contém %n vértices não manifold!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold edge(s)!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n aresta não manifold!&#xa;</numerusform>
            <numerusform>A malha contém %n arestas não manifold!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-planar face(s)!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n face não planar!&#xa;</numerusform>
            <numerusform>A malha contém %n faces não planares!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n self-intersecting faces!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n face com autointerseção!&#xa;</numerusform>
            <numerusform>A malha contém %n faces com autointerseção!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n small face(s)!&#xa;</source>
        <translation>
            <numerusform>A malha contém %n face pequena!&#xa;</numerusform>
            <numerusform>A malha contém %n faces pequenas!&#xa;</numerusform>
        </translation>
    </message>
    <message>
        <source>Mesh repair is disabled for modified objects. If you would like to repair the identified defects, please collapse the modifier stack for the selected node.&#xa;</source>
        <translation>O reparo da malha está desativado para objetos modificados. Para reparar os defeitos encontrados, recolha a pilha de modificadores do nó selecionado.&#xa;</translation>
    </message>
    <message>
        <source>*** Mesh has changed ***&#xa;</source>
        <translation>*** A malha foi alterada ***&#xa;</translation>
    </message>
</context>
<context>
    <name>SanitarRollup</name>
    <message>
        <source>Form</source>
        <translation>Formulário</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Limpar</translation>
    </message>
    <message>
        <source>Pick Node</source>
        <translation>Escolher nó</translation>
    </message>
    <message>
        <source>Validate</source>
        <translation>Validar</translation>
    </message>
    <message>
        <source>Repair Mesh</source>
        <translation>Reparar malha</translation>
    </message>
</context>
<context>
    <name>MeshCleanerRollup</name>
    <message>
        <source>Form</source>
        <translation>Formulário</translation>
    </message>
    <message>
        <source>Detect Problems</source>
        <translation>Detectar problemas</translation>
    </message>
    <message>
        <source>Repair Selected</source>
        <translation>Reparar selecionados</translation>
    </message>
    <message>
        <source>Degenerate Edges</source>
        <translation>Arestas degeneradas</translation>
    </message>
    <message>
        <source>Degenerate Faces</source>
        <translation>Faces degeneradas</translation>
    </message>
    <message>
        <source>Holes</source>
        <translation>Furos</translation>
    </message>
    <message>
        <source>Zero Area UV</source>
        <translation>UV de área zero</translation>
    </message>
    <message>
        <source>Non-Manifold</source>
        <translation>Não manifold</translation>
    </message>
    <message>
        <source>Self Intersection</source>
        <translation>Autointerseção</translation>
    </message>
    <message>
        <source>Non Planar Faces</source>
        <translation>Faces não planares</translation>
    </message>
    <message>
        <source>Isolated Vertices</source>
        <translation>Vértices isolados</translation>
    </message>
</context>
</TS>
